// A private temporary folder for a test.
#pragma once

#include <filesystem>
#include <string>

namespace fernhollow::test {

// A fresh folder made with mkdtemp under the temporary folder (TMPDIR, else /tmp), named
// prefix + six random characters, and removed with everything in it at destruction.
// Throws std::runtime_error when it cannot be made.
class TempDir {
  public:
    explicit TempDir(const std::string& prefix = "fh-test-");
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
};

}  // namespace fernhollow::test
