#include "tests/tools/tool_harness.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <stdexcept>

#include "platform/text.h"

namespace fernhollow::test {

namespace {

// The user a child runs as, when not the test's own.
struct Credentials {
    uid_t uid;
    gid_t gid;
};

RunResult Spawn(const std::vector<std::string>& argv, const fs::path& workDir,
                std::optional<Credentials> user = std::nullopt) {
    TempDir capture;
    const fs::path outPath = capture / "out";
    const fs::path errPath = capture / "err";
    std::vector<char*> cargs;
    for (const std::string& a : argv) cargs.push_back(const_cast<char*>(a.c_str()));
    cargs.push_back(nullptr);
    // In a sanitizer build a report must not pass for fernpack's own status 1.
    auto withExitCode = [](const char* name, const char* extra) {
        const char* given = std::getenv(name);
        return (given && *given ? std::string(given) + ":" : std::string()) + extra;
    };
    const std::string asanOptions = withExitCode("ASAN_OPTIONS", "exitcode=86");
    const std::string ubsanOptions = withExitCode("UBSAN_OPTIONS", "exitcode=86:halt_on_error=1");
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0)
            _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (!workDir.empty() && chdir(workDir.c_str()) != 0)
            _exit(127);
        if (user &&
            (setgroups(0, nullptr) != 0 || setgid(user->gid) != 0 || setuid(user->uid) != 0)) {
            _exit(kCannotSwitchUser);
        }
        setenv("ASAN_OPTIONS", asanOptions.c_str(), 1);
        setenv("UBSAN_OPTIONS", ubsanOptions.c_str(), 1);
        execv(cargs[0], cargs.data());
        _exit(127);
    }
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0) {
    }
    RunResult result;
    if (WIFEXITED(wstatus))
        result.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus))
        result.signal = WTERMSIG(wstatus);
    result.out = ReadFile(outPath);
    result.err = ReadFile(errPath);
    return result;
}

std::string Le(std::uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    return out;
}

std::uint64_t ReadLe(const std::string& bytes, size_t at, int width) {
    std::uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
    }
    return value;
}

std::string Units(const std::u16string& text, size_t units) {
    std::string out;
    for (size_t i = 0; i < units; ++i) out += Le(i < text.size() ? text[i] : 0, 2);
    return out;
}

}  // namespace

std::string RunResult::Describe() const {
    std::ostringstream s;
    s << "status " << status << ", signal " << signal << "\n--- stdout:\n"
      << out.substr(0, 2000) << "\n--- stderr:\n"
      << err.substr(0, 2000);
    return s.str();
}

std::string FernpackPath() {
    return FERNPACK_PATH;
}

RunResult RunFernpack(const std::vector<std::string>& args, const fs::path& workDir) {
    std::vector<std::string> argv{FernpackPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return Spawn(argv, workDir);
}

RunResult RunFernpackAs(uid_t uid, gid_t gid, const std::vector<std::string>& args) {
    std::vector<std::string> argv{FernpackPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return Spawn(argv, {}, Credentials{uid, gid});
}

RunResult RunShell(const std::string& commandLine) {
    return Spawn({"/bin/sh", "-c", commandLine}, {});
}

std::map<std::string, std::string> Snapshot(const fs::path& root,
                                            const std::vector<std::string>& skip) {
    std::map<std::string, std::string> out;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        const std::string rel = fs::relative(it->path(), root).string();
        bool skipped = false;
        for (const std::string& s : skip) {
            if (rel == s || rel.rfind(s + "/", 0) == 0)
                skipped = true;
        }
        if (skipped) {
            if (it->is_directory(error) && !it->is_symlink(error))
                it.disable_recursion_pending();
            continue;
        }
        if (it->is_symlink(error)) {
            out[rel] = "<link>" + fs::read_symlink(it->path(), error).string();
        } else if (it->is_directory(error)) {
            out[rel] = "<dir>";
        } else {
            out[rel] = ReadFile(it->path());
        }
    }
    return out;
}

std::string TextData(size_t size, std::uint32_t seed) {
    static const char* const kWords[] = {"pack",   "index", "stream", "<div>",  "</div>", "the",
                                         "record", "fern",  "hollow", "body {", "}\n",    "a",
                                         "margin", "0;",    "html",   "\n"};
    std::mt19937 rng(seed);
    std::string out;
    while (out.size() < size) {
        out += kWords[rng() % (sizeof kWords / sizeof kWords[0])];
        out += ' ';
    }
    out.resize(size);
    return out;
}

std::string RandomData(size_t size, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::string out(size, '\0');
    for (char& c : out) c = static_cast<char>(rng() & 0xff);
    return out;
}

std::string Crc32Text(const std::string& data) {
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    char text[9];
    std::snprintf(text, sizeof text, "%08lx", crc);
    return text;
}

std::string ZlibCompress(const std::string& data, int level) {
    uLongf length = compressBound(static_cast<uLong>(data.size()));
    std::string out(length, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &length,
                  reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
                  level) != Z_OK) {
        throw std::runtime_error("compress2 failed");
    }
    out.resize(length);
    return out;
}

std::optional<std::string> ZlibUncompress(const std::string& stream, size_t size) {
    std::string out(size, '\0');
    uLongf length = static_cast<uLongf>(size);
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &length,
                   reinterpret_cast<const Bytef*>(stream.data()),
                   static_cast<uLong>(stream.size())) != Z_OK) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

void RawPack::Add(const std::u16string& path, const std::string& data, std::uint32_t part) {
    RawRecord record;
    record.path = path;
    record.stream = ZlibCompress(data, 9);
    record.unpackedSize = data.size();
    record.partNumber = part;
    record.crc = Utf8ToUtf16(Crc32Text(data));
    records.push_back(record);
}

void RawPack::Layout() {
    std::uint64_t offset = 16;
    for (RawRecord& record : records) {
        record.startOffset = offset;
        offset += record.stream.size();
        record.endOffset = offset;
    }
}

std::string RawPack::Bytes() const {
    std::string data;
    std::string index;
    for (const RawRecord& r : records) {
        data += r.stream;
        index += Le(r.startOffset, 8) + Le(r.endOffset, 8) + Le(r.unpackedSize, 8) +
                 Le(r.partNumber, 4) + Le(r.selected, 4) + Units(r.crc, 8) + Units(r.path, 512);
    }
    if (editIndex)
        editIndex(index);
    std::string indexStream = index.empty() ? std::string() : ZlibCompress(index, 9);
    if (editStream)
        editStream(indexStream);
    const std::uint64_t offset = indexOffset.value_or(16 + data.size());
    const std::uint32_t count = entryCount.value_or(static_cast<std::uint32_t>(records.size()));
    const std::uint32_t size = indexSize.value_or(static_cast<std::uint32_t>(indexStream.size()));
    return Le(offset, 8) + Le(count, 4) + Le(size, 4) + data + indexStream;
}

std::vector<ParsedEntry> ParseIndex(const std::string& pack) {
    std::vector<ParsedEntry> out;
    if (pack.size() < 16)
        return out;
    const std::uint64_t indexOffset = ReadLe(pack, 0, 8);
    const auto count = static_cast<size_t>(ReadLe(pack, 8, 4));
    const auto size = static_cast<size_t>(ReadLe(pack, 12, 4));
    if (count == 0 || indexOffset > pack.size() || size > pack.size() - indexOffset)
        return out;
    std::optional<std::string> index =
        ZlibUncompress(pack.substr(static_cast<size_t>(indexOffset), size), count * 1072);
    if (!index || index->size() != count * 1072)
        return out;
    for (size_t k = 0; k < count; ++k) {
        const size_t at = k * 1072;
        ParsedEntry e{};
        e.startOffset = ReadLe(*index, at, 8);
        e.endOffset = ReadLe(*index, at + 8, 8);
        e.unpackedSize = ReadLe(*index, at + 16, 8);
        e.partNumber = static_cast<std::uint32_t>(ReadLe(*index, at + 24, 4));
        e.selected = static_cast<std::uint32_t>(ReadLe(*index, at + 28, 4));
        std::u16string crc, path;
        for (size_t i = 0; i < 8; ++i) {
            crc.push_back(static_cast<char16_t>(ReadLe(*index, at + 32 + 2 * i, 2)));
        }
        for (size_t i = 0; i < 512; ++i) {
            auto unit = static_cast<char16_t>(ReadLe(*index, at + 48 + 2 * i, 2));
            if (unit == 0)
                break;
            path.push_back(unit);
        }
        e.crc = Utf16ToUtf8(crc);
        e.path = Utf16ToUtf8(path);
        out.push_back(e);
    }
    return out;
}

}  // namespace fernhollow::test
