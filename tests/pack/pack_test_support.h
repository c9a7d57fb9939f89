// Shared fixtures of the pack library tests: packs built by the library in a test's own
// temporary folder and a scripted message box. Whole files, temporary folders and packs
// taken apart by hand (raw_pack.h) come from tests/support.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pack/pack_archive.h"
#include "pack/pack_format.h"
#include "pack/pack_messages.h"
#include "pack/pack_test_access.h"
#include "platform/message_box.h"
#include "platform/shutdown.h"
#include "platform/text.h"
#include "tests/support/file_io.h"
#include "tests/support/process.h"
#include "tests/support/raw_pack.h"
#include "tests/support/temp_dir.h"

namespace fernhollow::test {

namespace fs = std::filesystem;

// Bytes that zlib cannot shrink.
inline std::string NoiseBytes(std::size_t size, std::uint32_t seed = 1) {
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return bytes;
}

// Text-like bytes that compress (words from a small list in a seeded order).
inline std::string WordBytes(std::size_t size, std::uint32_t seed = 1) {
    static const char* const kWords[] = {"pack ",  "fern ", "hollow ", "stream\n", "<p>",
                                         "index ", "zlib ", "record ", "site ",    "</p>\n"};
    std::string bytes;
    bytes.reserve(size + 8);
    while (bytes.size() < size) {
        seed = seed * 1664525u + 1013904223u;
        bytes += kWords[(seed >> 16) % 10];
    }
    bytes.resize(size);
    return bytes;
}

// The text as a POSIX extended regular expression that matches it literally.
inline std::string RegexQuote(const std::u16string& text) {
    std::string quoted;
    for (const char c : Utf16ToUtf8(text)) {
        if (c != '\0' && std::strchr(".[]{}()\\*+?^$|", c) != nullptr)
            quoted += '\\';
        quoted += c;
    }
    return quoted;
}

// What the standard-error box of a fatal error prints, as a death-test pattern.
inline std::string FatalPattern(const std::u16string& message) {
    return RegexQuote(std::u16string(kFatalTitle) + u" " + message);
}

inline std::u16string U(const std::string& utf8) {
    return Utf8ToUtf16(utf8);
}
inline std::u16string U(const fs::path& path) {
    return Utf8ToUtf16(path.string());
}

// A path as the library composes it: backslash separators.
inline std::u16string Backslashed(const fs::path& path) {
    return WithBackslashes(U(path));
}

// The length of a pack in which nothing was stored: its header alone, as CreatePack
// returns it.
inline constexpr std::int64_t kEmptyPackLength = kPackHeaderSize;

// An object freed at the end of the test.
struct PackPtr {
    PackArchive* pack;
    explicit PackPtr(ItemCallback item = nullptr, ProgressCallback progress = nullptr,
                     std::int32_t quiet = kQuietErrors)
        : pack(NewPackArchive(item, progress, quiet)) {}
    ~PackPtr() {
        if (pack)
            pack->ops->FreePack(pack);
    }
    PackArchive* operator->() const { return pack; }
    PackArchive* get() const { return pack; }
};

// The layout of the object a PackPtr holds (pack_test_access.h).
inline PackObject* Object(const PackPtr& owner) {
    return fernhollow::Object(owner.get());
}

// The header of pack bytes as the library's record (at least 16 bytes).
inline PackHeader HeaderOf(const std::string& bytes) {
    PackHeader header{};
    std::memcpy(&header, bytes.data(), kPackHeaderSize);
    return header;
}

inline void CrashOnProcessEnd() {
    std::fprintf(stderr, "the library ended the process during a test\n");
    std::abort();
}

// A test with its own temporary folder.
class PackTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        }
        // A death test's child re-runs the test up to its EXPECT_EXIT: it shares the
        // parent's folder (named by the parent's pid) and leaves its files alone.
        const bool deathTestChild = !GTEST_FLAG_GET(internal_run_death_test).empty();
        const long owner = TestOwnerProcess();
        dir_.emplace("fernhollow_pack_" + name + "_" + std::to_string(owner), deathTestChild);
        // A fatal error of the library ends the process with code 0, which would pass for
        // a successful run: outside a death test it is a crash.
        if (!deathTestChild)
            SetShutdownHook(CrashOnProcessEnd);
        SetMessageBoxBackend(&boxes_);
    }
    void TearDown() override {
        SetShutdownHook(nullptr);
        SetMessageBoxBackend(nullptr);
        dir_.reset();
    }

    fs::path Dir() const { return dir_->path(); }

    // Builds a pack of the given folder ("*.*", level 9, recursive) and returns its path.
    fs::path BuildPack(const fs::path& folder, std::int32_t memoryMB = 1,
                       const std::string& patterns = "*.*", const std::string& name = "out.pack") {
        PackPtr pack;
        pack->ops->AddFolder(pack.get(), U(folder), U(patterns), 9, kRecursive, kOnThisThread);
        const fs::path out = Dir() / name;
        pack->ops->CreatePack(pack.get(), U(out), kOnThisThread, memoryMB);
        return out;
    }

    std::vector<ScriptedMessageBox::Shown> Boxes() const { return boxes_.Boxes(); }

    ScriptedMessageBox boxes_;
    std::optional<TempDir> dir_;
};

}  // namespace fernhollow::test
