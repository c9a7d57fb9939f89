// The temporary pack file on Windows: an exclusive new file named by TemporaryName (the
// process id and a random part), renamed into place with MoveFileExW, which replaces the old
// pack as rename does on POSIX. The temporaries of ended processes in the folder go first.
#include <windows.h>

#include <csignal>
#include <cstring>

#include "platform/file_system.h"
#include "platform/temp_file.h"
#include "platform/text.h"

namespace fernhollow {
namespace {

// The pending file's name where a console-control or signal handler can reach it.
wchar_t gPendingPath[4096];
volatile std::sig_atomic_t gPendingSet = 0;

std::wstring Wide(const std::string& utf8) {
    const std::u16string text = Utf8ToUtf16(utf8);
    return std::wstring(text.begin(), text.end());
}

// Win32 error codes as the errno values the caller prints with strerror.
int ErrnoOf(DWORD error) {
    switch (error) {
        case ERROR_ACCESS_DENIED:
            return EACCES;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return ENOENT;
        case ERROR_DISK_FULL:
            return ENOSPC;
        default:
            return EIO;
    }
}

}  // namespace

TempFile::Created TempFile::CreateBeside(const std::filesystem::path& target) {
    const std::filesystem::path folder = target.parent_path();
    RemoveEndedTemporaries(Utf8ToUtf16(folder.empty() ? std::string(".") : folder.string()));
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name =
            (folder / Utf16ToUtf8(TemporaryName(Utf8ToUtf16(target.filename().string())))).string();
        const std::wstring wide = Wide(name);
        if (wide.size() >= sizeof gPendingPath / sizeof gPendingPath[0] ||
            target.wstring().size() >= sizeof gPendingPath / sizeof gPendingPath[0]) {
            return Created::NameTooLong;
        }
        File file = CreateExclusive(Utf8ToUtf16(name));
        if (!file.valid()) {
            if (GetLastError() == ERROR_FILE_EXISTS)
                continue;
            error_ = ErrnoOf(GetLastError());
            return Created::Failed;
        }
        std::memcpy(gPendingPath, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
        gPendingSet = 1;
        pending_ = true;
        path_ = name;
        return Created::Ok;
    }
    error_ = EEXIST;
    return Created::Failed;
}

int TempFile::RenameOver(const std::string& from, const std::filesystem::path& target) {
    if (MoveFileExW(Wide(from).c_str(), target.wstring().c_str(), MOVEFILE_REPLACE_EXISTING) == 0) {
        return ErrnoOf(GetLastError());
    }
    gPendingSet = 0;
    return 0;
}

void TempFile::RemovePending() {
    if (gPendingSet) {
        DeleteFileW(gPendingPath);
        gPendingSet = 0;
    }
}

void RemoveTempFileOnSignals(void (*handler)(int)) {
    for (int sig : {SIGINT, SIGTERM, SIGBREAK}) std::signal(sig, handler);
}

}  // namespace fernhollow
