// Where the logs go: the program folder when both logs open there, else the state folder
// (made when missing), and when neither holds them the reason, naming the file that failed.
// A folder standing at error.log's name stops even root, whom no mode stops.
#include "app/log_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "tests/support/file_io.h"
#include "tests/support/temp_dir.h"

namespace fernhollow {
namespace {

namespace fs = std::filesystem;

TEST(LogFolderTest, TheProgramFolderThenTheStateFolderElseTheReason) {
    test::TempDir dir;
    const std::string program = (dir / "program").string() + "/";
    const std::string state = (dir / "state").string();
    fs::create_directories(program);
    setenv("XDG_STATE_HOME", state.c_str(), 1);

    LogFolderChoice choice = ChooseLogFolder(program, "fernhollow");
    EXPECT_EQ(choice.folder, program);
    EXPECT_EQ(choice.problem, "");
    EXPECT_TRUE(fs::is_regular_file(program + "error.log"));
    EXPECT_FALSE(fs::exists(state));

    // An error.log the program cannot open: the state folder, made with its parents.
    fs::remove(program + "error.log");
    fs::create_directories(program + "error.log");
    choice = ChooseLogFolder(program, "fernhollow");
    EXPECT_EQ(choice.folder, state + "/fernhollow/");
    EXPECT_EQ(choice.problem, "");
    EXPECT_EQ(fs::status(state + "/fernhollow").permissions() & fs::perms::all,
              fs::perms::owner_all);

    // Neither: the reason of each place, and the program still gets a folder to name.
    fs::remove(state + "/fernhollow/access.log");
    fs::create_directories(state + "/fernhollow/access.log");
    choice = ChooseLogFolder(program, "fernhollow");
    const std::string isFolder = std::strerror(EISDIR);
    EXPECT_EQ(choice.problem, program + "error.log: " + isFolder + "; " + state +
                                  "/fernhollow/access.log: " + isFolder);
    // A state folder that cannot be made.
    test::WriteFile(dir / "file", "");
    setenv("XDG_STATE_HOME", (dir / "file").c_str(), 1);
    choice = ChooseLogFolder(program, "fernhollow");
    EXPECT_EQ(choice.folder, program);
    EXPECT_EQ(choice.problem, program + "error.log: " + isFolder + "; " + (dir / "file").string() +
                                  "/fernhollow: " + std::strerror(ENOTDIR));
    unsetenv("XDG_STATE_HOME");
}

}  // namespace
}  // namespace fernhollow
