/*
 * Moves whole files in binary mode, so line ends pass unchanged on platforms that would translate
 * them.
 */
#include "tests/support/file_io.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fernhollow::test {

namespace fs = std::filesystem;

void WriteFile(const fs::path& file, const std::string& bytes) {
    // A bare file name such as "a.txt" has no parent, and there is then no folder to create.
    if (file.has_parent_path())
        fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
}

std::string ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace fernhollow::test
