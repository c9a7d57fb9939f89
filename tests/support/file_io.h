// Whole files read and written by the tests.
#pragma once

#include <filesystem>
#include <string>

namespace fernhollow::test {

// Writes bytes to file, creating its parent folders; throws std::runtime_error on failure.
void WriteFile(const std::filesystem::path& file, const std::string& bytes);

// The whole file's bytes; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& file);

}  // namespace fernhollow::test
