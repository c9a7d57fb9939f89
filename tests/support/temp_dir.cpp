/*
 * Makes a test's folder in one of two ways, under a random name or a fixed one, and keeps its
 * canonical path for the destructor. The ownership flag decides whether destruction deletes the
 * tree, so an adopting process leaves the folder to the one that made it.
 */
#include "tests/support/temp_dir.h"

#include <stdexcept>
#include <system_error>

#include "platform/program_folder.h"
#include "platform/random.h"

namespace fernhollow::test {

namespace fs = std::filesystem;

TempDir::TempDir(const std::string& prefix) {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // As mkdtemp: six random characters, a folder that did not exist, private to the user.
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[6] = {};
        if (!FillRandom(random, sizeof random))
            break;
        std::string name = TempFolder() + prefix;
        // The array's size counts its closing NUL, hence the minus one: 62 letters, so byte 200
        // gives index 14, 'O'.
        for (unsigned char r : random) name += kLetters[r % (sizeof kLetters - 1)];
        std::error_code error;
        // An existing folder gives false with no error set, which leads to another attempt with a
        // new name.
        if (fs::create_directory(name, error)) {
            fs::permissions(name, fs::perms::owner_all, fs::perm_options::replace, error);
            path_ = fs::canonical(name);
            return;
        }
        if (error)
            throw std::runtime_error("cannot make " + name + ": " + error.message());
    }
    throw std::runtime_error("no new temporary folder for " + prefix);
}

TempDir::TempDir(const std::string& name, bool adopt) : owned_(!adopt) {
    const fs::path path = fs::path(TempFolder()) / name;
    if (!adopt) {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    // canonical throws when the path does not exist, so adopting a folder nobody has made fails
    // here.
    path_ = fs::canonical(path);
}

TempDir::~TempDir() {
    if (!owned_)
        return;
    std::error_code error;
    // Restore permissions a test may have taken away, so everything can be removed.
    for (auto it = fs::recursive_directory_iterator(path_, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        // The iterator opens a folder on the next increment, so its permissions must be back
        // before then. Links are skipped because the change would land on their target.
        if (it->is_directory(error) && !it->is_symlink(error))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    }
    fs::remove_all(path_, error);
}

}  // namespace fernhollow::test
