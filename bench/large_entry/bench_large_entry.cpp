// The server of the large-entry benchmark (bench/large_entry/run.sh).
//   make FILE PACK      packs FILE (in a folder named www) as one entry, in one record
//   serve PACK MODE     serves PACK, mapped from the file (its pages are file-backed, as a
//                       linked-in pack's are), with MODE own (a program of one's own) or
//                       fixed (the demo programs' fixed exchange). Prints "port N" once
//                       every entry's start check is through, serves until standard input
//                       closes, then stops.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "pack/pack_archive.h"
#include "platform/text.h"
#include "server/server.h"
#include "server/stored_site.h"

namespace fs = std::filesystem;
using namespace fernhollow;

namespace {

int SilentHttpError(mg_connection*, int, const char*) {
    return 0;
}

int Make(const fs::path& file, const fs::path& packFile) {
    const fs::path folder = fs::absolute(file).parent_path();
    PackArchive* pack = NewPackArchive(nullptr, nullptr, kQuietErrors);
    pack->ops->AddFolder(pack, Utf8ToUtf16(folder.string()), Utf8ToUtf16(file.filename().string()),
                         6, kThisFolderOnly, kOnThisThread);
    // A buffer larger than the file: one record, one zlib stream.
    const auto megabytes = static_cast<std::int32_t>((fs::file_size(file) >> 20) + 8);
    const std::int64_t length =
        pack->ops->CreatePack(pack, Utf8ToUtf16(packFile.string()), kOnThisThread, megabytes);
    pack->ops->FreePack(pack);
    std::printf("pack %lld bytes\n", static_cast<long long>(length));
    return length > 16 ? 0 : 1;
}

int Serve(const fs::path& packFile, const std::string& mode) {
    const int fd = open(packFile.c_str(), O_RDONLY);
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0)
        return 1;
    void* image =
        mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (image == MAP_FAILED)
        return 1;

    static ServerConfig config;
    config.siteRoot = u"\\www";  // the file packed lies in a folder named www
    config.packData = static_cast<const std::uint8_t*>(image);
    config.packSize = static_cast<std::int32_t>(info.st_size);
    config.callbacks.http_error = SilentHttpError;
    config.options.listening_ports = u"127.0.0.1:0";
    config.options.document_root = u".";
    if (mode == "own") {  // as a program of one's own is set up (app/main.cpp)
        config.program.fixedHead = false;
        config.program.answerMissingPaths = true;
        config.program.storedCompression = true;
        config.options.enable_keep_alive = u"yes";
        config.options.keep_alive_timeout_ms = u"5000";
        config.options.tcp_nodelay = u"1";
    }
    if (StartServer(config) == nullptr) {
        std::fprintf(stderr, "server did not start\n");
        return 1;
    }
    while (config.storedSite != nullptr && !config.storedSite->CheckDone())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    mg_server_port port{};
    mg_get_server_ports(config.serverContext, 1, &port);
    std::printf("port %d\n", port.port);
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    StopServer(config);
    munmap(image, static_cast<std::size_t>(info.st_size));
    close(fd);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "make" && argc == 4)
        return Make(argv[2], argv[3]);
    if (command == "serve" && argc == 4)
        return Serve(argv[2], argv[3]);
    std::fprintf(stderr, "usage: %s make FILE PACK | serve PACK own|fixed\n", argv[0]);
    return 2;
}
