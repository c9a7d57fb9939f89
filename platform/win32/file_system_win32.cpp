// The file layer on Windows: HANDLEs from CreateFileW, ReadFile/WriteFile with an explicit
// offset for positioned access, FindFirstFileExW for listings, and a component-by-component
// walk for paths beneath a folder that holds every folder open (without delete sharing,
// so none can be renamed or replaced meanwhile) and refuses any reparse point on the way.
// Paths go to the wide-character API in their "\\?\" form (absolute, normalised here), so no
// length limit applies and no name is changed on the way; names Win32 would change or send
// to a device are refused beneath a folder.
#include <windows.h>

#include <algorithm>
#include <climits>
#include <cwchar>
#include <limits>

#include "piecewise_io.h"
#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/process_id.h"
#include "platform/win32/error_text.h"

namespace fernhollow {

namespace {

HANDLE Native(File::Handle handle) {
    return reinterpret_cast<HANDLE>(handle);
}

File FromNative(HANDLE handle) {
    return handle == INVALID_HANDLE_VALUE ? File() : File(reinterpret_cast<File::Handle>(handle));
}

bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// The path in the form Win32 takes verbatim and at any length: "\\?\" + the absolute path,
// or "\\?\UNC\" + server and share. A relative path counts from the current folder; "."
// and ".." components and repeated separators are resolved here as Win32 would, but a
// trailing dot or space stays (Win32 would drop it). A path given in the "\\?\" or "\\.\"
// form already is taken as it is.
std::wstring WidePath(std::u16string_view path) {
    std::wstring wide(path.begin(), path.end());
    std::replace(wide.begin(), wide.end(), L'/', L'\\');
    if (StartsWith(wide, L"\\\\?\\") || StartsWith(wide, L"\\\\.\\"))
        return wide;
    const auto driveLetter = [&](std::size_t at) {
        return wide.size() > at + 1 && wide[at + 1] == L':' &&
               ((wide[at] >= L'A' && wide[at] <= L'Z') || (wide[at] >= L'a' && wide[at] <= L'z'));
    };
    std::wstring root;  // "\\?\C:" or "\\?\UNC\server\share"
    std::wstring rest;
    if (StartsWith(wide, L"\\\\")) {
        const std::size_t server = wide.find(L'\\', 2);
        const std::size_t share =
            server == std::wstring::npos ? server : wide.find(L'\\', server + 1);
        root = L"\\\\?\\UNC\\" + wide.substr(2, share == std::wstring::npos ? share : share - 2);
        rest = share == std::wstring::npos ? std::wstring() : wide.substr(share);
    } else if (driveLetter(0) && (wide.size() == 2 || wide[2] == L'\\')) {
        root = L"\\\\?\\" + wide.substr(0, 2);
        rest = wide.substr(2);
    } else if (driveLetter(0)) {
        // "C:name", relative to that drive's current folder: rare; Win32 resolves it.
        const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
        std::wstring full(n, L'\0');
        if (n == 0 || GetFullPathNameW(wide.c_str(), n, full.data(), nullptr) >= n)
            return wide;
        full.resize(n - 1);
        return L"\\\\?\\" + full;
    } else {
        const DWORD n = GetCurrentDirectoryW(0, nullptr);
        std::wstring current(n, L'\0');
        if (n == 0 || GetCurrentDirectoryW(n, current.data()) >= n)
            return wide;
        current.resize(n - 1);
        if (StartsWith(current, L"\\\\?\\"))
            current.erase(0, 4);
        if (!wide.empty() && wide[0] == L'\\') {
            current.resize(std::min<std::size_t>(current.size(), 2));  // the drive's root
            rest = wide;
        } else {
            rest = L"\\" + wide;
        }
        return WidePath(std::u16string(current.begin(), current.end()) +
                        std::u16string(rest.begin(), rest.end()));
    }
    std::vector<std::wstring> kept;
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t end = rest.find(L'\\', start);
        if (end == std::wstring::npos)
            end = rest.size();
        const std::wstring part = rest.substr(start, end - start);
        if (part == L"..") {
            if (!kept.empty())
                kept.pop_back();
        } else if (!part.empty() && part != L".") {
            kept.push_back(part);
        }
        start = end + 1;
    }
    std::wstring result = root;
    for (const std::wstring& part : kept) result += L"\\" + part;
    if (kept.empty())
        result += L'\\';
    // A trailing separator of the caller's (a folder) stays.
    else if (!rest.empty() && rest.back() == L'\\')
        result += L'\\';
    return result;
}

// Whether Win32 keeps a name as it is and as a file: a reserved device name (CON, PRN, AUX,
// NUL, COM0-9, LPT0-9, CONIN$, CONOUT$, with or without an extension) would be sent to the
// device, a trailing dot or space would be dropped, a ':' would name a stream, and the
// characters <>"|?* and 0x01-0x1F are not allowed at all.
bool WindowsKeepsName(const std::wstring& name) {
    if (name.empty())
        return true;
    if (name.back() == L'.' || name.back() == L' ')
        return false;
    for (wchar_t c : name) {
        if (c < 0x20 || std::wcschr(L"<>:\"|?*", c) != nullptr)
            return false;
    }
    std::wstring base = name.substr(0, name.find(L'.'));
    while (!base.empty() && base.back() == L' ') base.pop_back();
    for (wchar_t& c : base) {
        if (c >= L'a' && c <= L'z')
            c = static_cast<wchar_t>(c - L'a' + L'A');
    }
    for (const wchar_t* device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"}) {
        if (base == device)
            return false;
    }
    if (base.size() == 4 && (StartsWith(base, L"COM") || StartsWith(base, L"LPT"))) {
        const wchar_t digit = base[3];
        // Win32 takes the superscript digits 1, 2 and 3 for devices too.
        if ((digit >= L'0' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' ||
            digit == L'\u00B3') {
            return false;
        }
    }
    return true;
}

bool AllNamesKept(const std::vector<std::wstring>& parts) {
    return std::all_of(parts.begin(), parts.end(), WindowsKeepsName);
}

DWORD Chunk(std::size_t size) {
    return static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
}

OVERLAPPED At(std::uint64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
}

// A synchronous handle's ReadFile/WriteFile at an offset moves the file pointer; this keeps
// it where it was, so positioned access leaves Write's position alone as pread does.
class KeepPosition {
  public:
    explicit KeepPosition(HANDLE handle) : handle_(handle) {
        LARGE_INTEGER zero{};
        kept_ = SetFilePointerEx(handle_, zero, &position_, FILE_CURRENT) != 0;
    }
    ~KeepPosition() {
        if (kept_)
            SetFilePointerEx(handle_, position_, nullptr, FILE_BEGIN);
    }
    KeepPosition(const KeepPosition&) = delete;
    KeepPosition& operator=(const KeepPosition&) = delete;

  private:
    HANDLE handle_;
    LARGE_INTEGER position_{};
    bool kept_ = false;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE Open(const std::wstring& path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    return CreateFileW(path.c_str(), access, share, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL | flags, nullptr);
}

bool IsReparsePoint(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// The components of a library path, leaving out empty and "." ones.
std::vector<std::wstring> Components(std::u16string_view path) {
    std::vector<std::wstring> parts;
    for (const std::u16string_view part : SplitPath(path)) {
        if (!part.empty() && part != u".")
            parts.emplace_back(part.begin(), part.end());
    }
    return parts;
}

// What the item at `path` is when links are followed; `found` is its own find data.
FolderItem DescribeItem(const std::wstring& path, const WIN32_FIND_DATAW& found) {
    FolderItem item{std::u16string(reinterpret_cast<const char16_t*>(found.cFileName)),
                    ItemKind::File, false, 0};
    item.isLink = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                  (found.dwReserved0 == IO_REPARSE_TAG_SYMLINK ||
                   found.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
    if (!item.isLink) {
        item.kind = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? ItemKind::Folder
                                                                             : ItemKind::File;
        if (item.kind == ItemKind::File)
            item.size =
                (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
        return item;
    }
    // A link: what it names, opened through it.
    HANDLE target =
        Open(path, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (target == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        item.kind = error == ERROR_ACCESS_DENIED ? ItemKind::Unreadable : ItemKind::Other;
        return item;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(target, &info) == 0)
        item.kind = ItemKind::Unreadable;
    else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        item.kind = ItemKind::Folder;
    else
        item.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    CloseHandle(target);
    return item;
}

// Opens a folder on the walk beneath a base: never through a reparse point, and held so it
// can be neither deleted nor renamed while the walk goes on.
HANDLE OpenWalkFolder(const std::wstring& path) {
    return Open(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
}

// The folders of a walk beneath a base, held open until the walk ends.
class HeldFolders {
  public:
    HeldFolders() = default;
    HeldFolders(const HeldFolders&) = delete;
    HeldFolders& operator=(const HeldFolders&) = delete;
    ~HeldFolders() {
        for (HANDLE folder : folders_) CloseHandle(folder);
    }
    void Hold(HANDLE folder) { folders_.push_back(folder); }

  private:
    std::vector<HANDLE> folders_;
};

void AppendComponent(std::wstring* path, const std::wstring& part) {
    if (path->back() != L'\\')
        *path += L'\\';
    *path += part;
}

// Walks from `*path` (held in *held already) through every component but the last,
// making each first when `create`, and holds every folder reached; *path then names the
// last one. Opened when the walk reached it; Refused at a reparse point; Failed when a
// component cannot be opened as a folder.
BeneathResult WalkFolders(const std::vector<std::wstring>& parts, bool create, std::wstring* path,
                          HeldFolders* held) {
    for (std::size_t k = 0; k + 1 < parts.size(); ++k) {
        AppendComponent(path, parts[k]);
        if (create)
            CreateDirectoryW(path->c_str(), nullptr);  // an existing name is fine here
        HANDLE folder = OpenWalkFolder(*path);
        BY_HANDLE_FILE_INFORMATION info{};
        if (folder == INVALID_HANDLE_VALUE || GetFileInformationByHandle(folder, &info) == 0 ||
            (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            if (folder != INVALID_HANDLE_VALUE)
                CloseHandle(folder);
            return BeneathResult::Failed;
        }
        held->Hold(folder);
        if (IsReparsePoint(info.dwFileAttributes))
            return BeneathResult::Refused;
    }
    return BeneathResult::Opened;
}

// Opens the file a walk reached, never through a reparse point standing at its name: when
// creating, such a point is removed first; when appending, the open fails.
HANDLE OpenWalkFile(const std::wstring& path, bool create) {
    if (create) {
        if (IsReparsePoint(GetFileAttributesW(path.c_str())))
            DeleteFileW(path.c_str());
        return Open(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS,
                    FILE_FLAG_OPEN_REPARSE_POINT);
    }
    HANDLE file = Open(path, FILE_APPEND_DATA | GENERIC_READ | SYNCHRONIZE, FILE_SHARE_READ,
                       OPEN_ALWAYS, FILE_FLAG_OPEN_REPARSE_POINT);
    BY_HANDLE_FILE_INFORMATION info{};
    if (file != INVALID_HANDLE_VALUE &&
        (GetFileInformationByHandle(file, &info) == 0 || IsReparsePoint(info.dwFileAttributes))) {
        CloseHandle(file);
        return INVALID_HANDLE_VALUE;
    }
    return file;
}

// One ReadFile or WriteFile call for MoveInPieces (`at` null: at the file's position): the
// number of bytes it moved, or -1 when it failed.
std::int64_t ReadPiece(HANDLE handle, void* to, std::size_t size, OVERLAPPED* at) {
    DWORD n = 0;
    return ReadFile(handle, to, Chunk(size), &n, at) != 0 ? static_cast<std::int64_t>(n) : -1;
}

std::int64_t WritePiece(HANDLE handle, const void* from, std::size_t size, OVERLAPPED* at) {
    DWORD n = 0;
    return WriteFile(handle, from, Chunk(size), &n, at) != 0 ? static_cast<std::int64_t>(n) : -1;
}

}  // namespace

std::size_t File::ReadAt(void* buffer, std::size_t size, std::uint64_t offset) const {
    if (!valid())
        return 0;
    KeepPosition keep(Native(handle_));
    auto* to = static_cast<std::uint8_t*>(buffer);
    return MoveInPieces(size, [&](std::size_t done) {
        OVERLAPPED at = At(offset + done);
        return ReadPiece(Native(handle_), to + done, size - done, &at);
    });
}

bool File::Write(const void* data, std::size_t size) {
    if (!valid())
        return false;
    const auto* from = static_cast<const std::uint8_t*>(data);
    return MoveInPieces(size, [&](std::size_t done) {
               return WritePiece(Native(handle_), from + done, size - done, nullptr);
           }) == size;
}

bool File::WriteAt(const void* data, std::size_t size, std::uint64_t offset) {
    if (!valid())
        return false;
    KeepPosition keep(Native(handle_));
    const auto* from = static_cast<const std::uint8_t*>(data);
    return MoveInPieces(size, [&](std::size_t done) {
               OVERLAPPED at = At(offset + done);
               return WritePiece(Native(handle_), from + done, size - done, &at);
           }) == size;
}

std::uint64_t File::Length() const {
    LARGE_INTEGER length{};
    if (!valid() || GetFileSizeEx(Native(handle_), &length) == 0)
        return 0;
    return static_cast<std::uint64_t>(length.QuadPart);
}

bool File::Close() {
    if (!valid())
        return true;
    const BOOL closed = CloseHandle(Native(handle_));
    handle_ = kNoHandle;
    return closed != 0;
}

File OpenForReading(std::u16string_view path, std::uint64_t* length) {
    // Without FILE_FLAG_BACKUP_SEMANTICS a folder does not open at all.
    File file = FromNative(Open(WidePath(path), GENERIC_READ, kShareAll, OPEN_EXISTING, 0));
    if (!file.valid() || GetFileType(Native(file.handle())) != FILE_TYPE_DISK)
        return File();
    if (length != nullptr)
        *length = file.Length();
    return file;
}

File CreateReplacing(std::u16string_view path) {
    return FromNative(Open(WidePath(path), GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS, 0));
}

File CreateExclusive(std::u16string_view path) {
    // CREATE_NEW fails when anything has the name, a link included; no sharing for others
    // while it is open. The file gets the folder's inherited rights: the user may read it.
    return FromNative(Open(WidePath(path), GENERIC_WRITE, 0, CREATE_NEW, 0));
}

bool RemoveFile(std::u16string_view path) {
    return DeleteFileW(WidePath(path).c_str()) != 0;
}

bool CreateFolder(std::u16string_view path) {
    return CreateDirectoryW(WidePath(path).c_str(), nullptr) != 0;
}

bool ListFolder(std::u16string_view folder, std::vector<FolderItem>* items) {
    items->clear();
    std::wstring base = WidePath(folder);
    if (!base.empty() && base.back() != L'\\')
        base += L'\\';
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileExW((base + L"*").c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        items->push_back(DescribeItem(base + name, found));
    } while (FindNextFileW(search, &found) != 0);
    const bool complete = GetLastError() == ERROR_NO_MORE_FILES;
    FindClose(search);
    return complete;
}

File OpenBeneath(std::u16string_view base, std::u16string_view relative, BeneathMode mode,
                 BeneathResult* result) {
    BeneathResult ignored;
    BeneathResult& outcome = result != nullptr ? *result : ignored;
    outcome = BeneathResult::Failed;
    if (PathLeavesItsFolder(relative)) {
        outcome = BeneathResult::Refused;
        return File();
    }
    const std::vector<std::wstring> parts = Components(relative);
    if (!AllNamesKept(parts)) {
        outcome = BeneathResult::Refused;
        return File();
    }
    if (parts.empty())
        return File();
    std::wstring path = WidePath(base.empty() ? u"\\" : base);
    // The base is taken as named, links included; it must be a folder.
    HANDLE baseFolder = Open(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (baseFolder == INVALID_HANDLE_VALUE)
        return File();
    HeldFolders held;
    held.Hold(baseFolder);
    const bool create = mode == BeneathMode::CreateReplacing;
    const BeneathResult walked = WalkFolders(parts, create, &path, &held);
    if (walked != BeneathResult::Opened) {
        outcome = walked;
        return File();
    }
    AppendComponent(&path, parts.back());
    File file = FromNative(OpenWalkFile(path, create));
    if (file.valid())
        outcome = BeneathResult::Opened;
    return file;
}

bool RemoveBeneath(std::u16string_view base, std::u16string_view relative) {
    if (PathLeavesItsFolder(relative))
        return false;
    const std::vector<std::wstring> parts = Components(relative);
    if (parts.empty() || !AllNamesKept(parts))
        return false;
    std::wstring path = WidePath(base.empty() ? u"\\" : base);
    HANDLE baseFolder = Open(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (baseFolder == INVALID_HANDLE_VALUE)
        return false;
    HeldFolders held;
    held.Hold(baseFolder);
    if (WalkFolders(parts, false, &path, &held) != BeneathResult::Opened)
        return false;
    AppendComponent(&path, parts.back());
    // The folders stay held, so none of them can be swapped for a link meanwhile.
    return DeleteFileW(path.c_str()) != 0;
}

bool StagedFile::Write(const void* data, std::size_t size) {
    SetLastError(ERROR_SUCCESS);
    if (file_.Write(data, size))
        return true;
    const DWORD error = GetLastError();
    reason_ = Win32ErrorText(error != ERROR_SUCCESS ? error : ERROR_DISK_FULL);
    return false;
}

bool StagedFile::Finish() {
    if (finished_)
        return true;
    if (!file_.valid())
        return false;
    if (!file_.Close()) {
        reason_ = Win32ErrorText(GetLastError());
        Discard();
        return false;
    }
    finished_ = true;
    return true;
}

// Files here have their temporary name from the start: Commit's move puts them in place.
bool StagedFile::PlaceIfFree() {
    return false;
}

bool StagedFile::Commit() {
    if (!valid() || !Finish())
        return false;
    // A reparse point at the final name is replaced as a name, never followed.
    if (MoveFileExW(WidePath(temp_).c_str(), WidePath(final_).c_str(), MOVEFILE_REPLACE_EXISTING) ==
        0) {
        reason_ = Win32ErrorText(GetLastError());
        Discard();
        return false;
    }
    temp_.clear();
    finished_ = false;
    return true;
}

void StagedFile::Discard() {
    file_.Close();
    if (!temp_.empty())
        DeleteFileW(WidePath(temp_).c_str());
    temp_.clear();
    finished_ = false;
}

// Files here are named from the start: UnnamedFiles makes none, so nothing is moved.
bool StagedFile::MoveBeneath(std::u16string_view /*base*/, std::u16string_view /*relative*/,
                             BeneathResult* result, StagingFolders* /*folders*/) {
    if (result != nullptr)
        *result = BeneathResult::Failed;
    reason_ = Win32ErrorText(ERROR_NOT_SUPPORTED);
    Discard();
    return false;
}

StagedFile UnnamedFiles::Make() {
    return StagedFile();
}

// Each file walks to its folder again: the folders are held only while it is staged.
StagedFile StageBeneath(std::u16string_view base, std::u16string_view relative,
                        BeneathResult* result, StagingFolders* /*folders*/) {
    BeneathResult ignored;
    BeneathResult& outcome = result != nullptr ? *result : ignored;
    outcome = BeneathResult::Failed;
    StagedFile staged;
    if (PathLeavesItsFolder(relative)) {
        outcome = BeneathResult::Refused;
        return staged;
    }
    const std::vector<std::wstring> parts = Components(relative);
    if (!AllNamesKept(parts)) {
        outcome = BeneathResult::Refused;
        return staged;
    }
    if (parts.empty()) {
        staged.reason_ = Win32ErrorText(ERROR_INVALID_NAME);
        return staged;
    }
    std::wstring path = WidePath(base.empty() ? u"\\" : base);
    HANDLE baseFolder = Open(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (baseFolder == INVALID_HANDLE_VALUE) {
        staged.reason_ = Win32ErrorText(GetLastError());
        return staged;
    }
    HeldFolders held;
    held.Hold(baseFolder);
    const BeneathResult walked = WalkFolders(parts, true, &path, &held);
    if (walked != BeneathResult::Opened) {
        outcome = walked;
        staged.reason_ = Win32ErrorText(GetLastError());
        return staged;
    }
    const std::u16string folder(path.begin(), path.end());
    RemoveEndedTemporariesOnce(folder);
    const std::u16string finalName(parts.back().begin(), parts.back().end());
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::u16string temp = folder;
        if (temp.back() != u'\\')
            temp += u'\\';
        temp += TemporaryName(finalName);
        HANDLE file = Open(WidePath(temp), GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW, 0);
        if (file != INVALID_HANDLE_VALUE) {
            staged.file_ = FromNative(file);
            staged.temp_ = temp;
            staged.final_ = folder;
            if (staged.final_.back() != u'\\')
                staged.final_ += u'\\';
            staged.final_ += finalName;
            outcome = BeneathResult::Opened;
            return staged;
        }
        if (GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    staged.reason_ = Win32ErrorText(GetLastError());
    return staged;
}

bool NamesIgnoreCase() {
    return true;
}

std::uint64_t OpenFileLimit() {
    return std::numeric_limits<std::uint64_t>::max();
}

}  // namespace fernhollow
