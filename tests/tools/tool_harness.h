// Running the built fernpack as a user would, in private temporary folders, and
// writing packs byte by byte (independently of the pack library) to feed it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/file_io.h"
#include "tests/support/temp_dir.h"

namespace fernhollow::test {

namespace fs = std::filesystem;

struct RunResult {
    int status = -1;               // exit status; -1 when the process did not exit normally
    int signal = 0;                // the signal that ended it, if any
    std::string out;               // standard output
    std::string err;               // standard error
    std::string Describe() const;  // for failure messages
};

// Runs fernpack with args in workDir (the current folder when empty), standard input
// from /dev/null.
RunResult RunFernpack(const std::vector<std::string>& args, const fs::path& workDir = {});

// Runs fernpack as the user uid with group gid (and no other groups), which needs root;
// status kCannotSwitchUser when the switch is refused.
inline constexpr int kCannotSwitchUser = 126;
RunResult RunFernpackAs(uid_t uid, gid_t gid, const std::vector<std::string>& args);

// Runs a shell command line; for tools that need a terminal (script).
RunResult RunShell(const std::string& commandLine);

// The path of the built fernpack.
std::string FernpackPath();

// Every file, folder and link below root, by relative path: file contents, "<dir>" or
// "<link>" + target. Paths listed in `skip` (relative) are left out with what they hold.
std::map<std::string, std::string> Snapshot(const fs::path& root,
                                            const std::vector<std::string>& skip = {});

// Deterministic test data: text-like or incompressible.
std::string TextData(size_t size, std::uint32_t seed);
std::string RandomData(size_t size, std::uint32_t seed);

// --- packs written by hand --------------------------------------------------------------

std::string Crc32Text(const std::string& data);  // zlib's crc32, 8 lowercase hex digits
std::string ZlibCompress(const std::string& data, int level);
// Decompresses a zlib stream whose decompressed size is known; nullopt when it fails.
std::optional<std::string> ZlibUncompress(const std::string& stream, size_t size);

// One index record with everything a hostile pack may want to bend.
struct RawRecord {
    std::u16string path;
    std::string stream;  // the zlib stream stored for the record
    std::uint64_t startOffset = 0;
    std::uint64_t endOffset = 0;
    std::uint64_t unpackedSize = 0;
    std::uint32_t partNumber = 0;
    std::uint32_t selected = 0;
    std::u16string crc;  // written as up to 8 units
};

// A pack in the making: records laid out back to back from offset 16, the index at the
// end. Edit the fields after Layout() and before Bytes() to damage it.
struct RawPack {
    std::vector<RawRecord> records;
    std::optional<std::uint64_t> indexOffset;      // default: end of the data area
    std::optional<std::uint32_t> entryCount;       // default: records.size()
    std::optional<std::uint32_t> indexSize;        // default: the index stream's length
    std::function<void(std::string&)> editIndex;   // on the uncompressed index
    std::function<void(std::string&)> editStream;  // on the compressed index

    // Adds a record for data (compressed at level 9, CRC of data).
    void Add(const std::u16string& path, const std::string& data, std::uint32_t part = 0);
    // Sets startOffset and endOffset of every record from the stream lengths.
    void Layout();
    // The whole pack.
    std::string Bytes() const;
};

// The parsed index of pack bytes, read with zlib by the test itself; empty on failure.
struct ParsedEntry {
    std::uint64_t startOffset, endOffset, unpackedSize;
    std::uint32_t partNumber, selected;
    std::string crc;   // ASCII
    std::string path;  // UTF-8
};
std::vector<ParsedEntry> ParseIndex(const std::string& pack);

}  // namespace fernhollow::test
