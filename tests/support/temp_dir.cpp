#include "tests/support/temp_dir.h"

#include <stdlib.h>

#include <stdexcept>
#include <system_error>

#include "platform/program_folder.h"

namespace fernhollow::test {

namespace fs = std::filesystem;

TempDir::TempDir(const std::string& prefix) {
    std::string pattern = TempFolder() + prefix + "XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed for " + pattern);
    path_ = fs::canonical(pattern);
}

TempDir::TempDir(const std::string& name, bool adopt) : owned_(!adopt) {
    const fs::path path = fs::path(TempFolder()) / name;
    if (!adopt) {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    path_ = fs::canonical(path);
}

TempDir::~TempDir() {
    if (!owned_)
        return;
    std::error_code error;
    // Restore permissions a test may have taken away, so everything can be removed.
    for (auto it = fs::recursive_directory_iterator(path_, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_directory(error) && !it->is_symlink(error))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    }
    fs::remove_all(path_, error);
}

}  // namespace fernhollow::test
