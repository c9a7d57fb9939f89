// A private temporary folder for a test.
#pragma once

#include <filesystem>
#include <string>

namespace fernhollow::test {

// A fresh folder (private to the user, as mkdtemp makes it) under the temporary folder, named
// prefix + six random characters, and removed with everything in it at destruction.
// Throws std::runtime_error when it cannot be made.
class TempDir {
  public:
    explicit TempDir(const std::string& prefix = "fh-test-");
    // A folder of the fixed `name` under the temporary folder, for a test whose death-test
    // children (which run the test again in a new process) must find the parent's files:
    // the parent (adopt false) makes it afresh and removes it at destruction; a child
    // (adopt true) takes it as it is and leaves it.
    TempDir(const std::string& name, bool adopt);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The folder's canonical path.
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const {
        return path_ / name;
    }

  private:
    std::filesystem::path path_;
    bool owned_ = true;
};

}  // namespace fernhollow::test
