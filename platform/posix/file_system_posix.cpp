// The file layer on POSIX: descriptors, pread/write retried on EINTR, readdir + fstatat,
// and openat2 (RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS) for paths beneath a folder, with
// per-component O_NOFOLLOW opens where the kernel has no openat2; staged files are O_TMPFILE
// files named by linkat through /proc/self/fd once complete, where the file system has them.
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "piecewise_io.h"
#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/process_id.h"
#include "platform/program_folder.h"
#include "platform/text.h"

namespace fernhollow {

namespace {

int Fd(File::Handle handle) {
    return static_cast<int>(handle);
}

std::string FsPath(std::u16string_view path) {
    return ToFileSystemPath(std::u16string(path));
}

// One call's count for MoveInPieces, the call retried while a signal interrupts it.
template <class Call>
std::int64_t Retried(Call call) {
    for (;;) {
        const ssize_t n = call();
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

File OpenFlags(std::u16string_view path, int flags, mode_t mode = 0666) {
    return File(::open(FsPath(path).c_str(), flags | O_CLOEXEC, mode));
}

// openat2 where the kernel has it; -1 with errno ENOSYS where it has not.
int OpenAt2(int folder, const char* name, int flags, std::uint64_t resolve) {
#ifdef SYS_openat2
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) != 0 ? 0666 : 0;
    how.resolve = resolve;
    return static_cast<int>(::syscall(SYS_openat2, folder, name, &how, sizeof how));
#else
    (void)folder, (void)name, (void)flags, (void)resolve;
    errno = ENOSYS;
    return -1;
#endif
}

// Opens the single name `name` in `folder` without following a link at it: openat2 with
// RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS, else openat with O_NOFOLLOW (a name without a
// separator has no other component a link could stand in).
int OpenNoLinks(int folder, const char* name, int flags) {
    // Set once the kernel (or a seccomp filter, which answers EPERM) refused openat2.
    static std::atomic<bool> noOpenat2{false};
    if (!noOpenat2.load(std::memory_order_relaxed)) {
        const int fd =
            OpenAt2(folder, name, flags | O_NOFOLLOW, RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS);
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM))
            return fd;
        noOpenat2.store(true, std::memory_order_relaxed);
    }
    return ::openat(folder, name, flags | O_NOFOLLOW | O_CLOEXEC, 0666);
}

// The components of a library path as file names, leaving out empty and "." ones.
std::vector<std::string> Components(std::u16string_view path) {
    std::vector<std::string> parts;
    for (const std::u16string_view part : SplitPath(path)) {
        if (!part.empty() && part != u".")
            parts.push_back(Utf16ToUtf8(part));
    }
    return parts;
}

// Whether `name` in `folder` is a symbolic link (O_NOFOLLOW | O_DIRECTORY on a link fails
// with ENOTDIR, not ELOOP, so the error alone does not tell).
bool IsLink(int folder, const char* name) {
    struct stat info {};
    return ::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

ItemKind KindOf(const struct stat& info) {
    if (S_ISREG(info.st_mode))
        return ItemKind::File;
    if (S_ISDIR(info.st_mode))
        return ItemKind::Folder;
    return ItemKind::Other;
}

FolderItem DescribeItem(int folder, const char* name) {
    FolderItem item{Utf8ToUtf16(name), ItemKind::Other, false, 0};
    struct stat info {};
    if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        item.kind = ItemKind::Unreadable;
        return item;
    }
    item.isLink = S_ISLNK(info.st_mode);
    if (item.isLink && ::fstatat(folder, name, &info, 0) != 0) {
        // A link to nothing is Other; one whose target may not be looked at is not.
        item.kind = errno == ENOENT || errno == ENOTDIR || errno == ELOOP ? ItemKind::Other
                                                                          : ItemKind::Unreadable;
        return item;
    }
    item.kind = KindOf(info);
    if (item.kind == ItemKind::File)
        item.size = static_cast<std::uint64_t>(info.st_size);
    return item;
}

}  // namespace

std::size_t File::ReadAt(void* buffer, std::size_t size, std::uint64_t offset) const {
    if (!valid())
        return 0;
    auto* to = static_cast<std::uint8_t*>(buffer);
    return MoveInPieces(size, [&](std::size_t done) {
        return Retried([&] {
            return ::pread(Fd(handle_), to + done, size - done, static_cast<off_t>(offset + done));
        });
    });
}

bool File::Write(const void* data, std::size_t size) {
    if (!valid())
        return false;
    const auto* from = static_cast<const std::uint8_t*>(data);
    return MoveInPieces(size, [&](std::size_t done) {
               return Retried([&] { return ::write(Fd(handle_), from + done, size - done); });
           }) == size;
}

bool File::WriteAt(const void* data, std::size_t size, std::uint64_t offset) {
    if (!valid())
        return false;
    const auto* from = static_cast<const std::uint8_t*>(data);
    return MoveInPieces(size, [&](std::size_t done) {
               return Retried([&] {
                   return ::pwrite(Fd(handle_), from + done, size - done,
                                   static_cast<off_t>(offset + done));
               });
           }) == size;
}

std::uint64_t File::Length() const {
    struct stat info {};
    if (!valid() || ::fstat(Fd(handle_), &info) != 0)
        return 0;
    return static_cast<std::uint64_t>(info.st_size);
}

bool File::Close() {
    if (!valid())
        return true;
    const int rc = ::close(Fd(handle_));
    handle_ = kNoHandle;
    return rc == 0;
}

File OpenForReading(std::u16string_view path, std::uint64_t* length) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below anyway.
    File file = OpenFlags(path, O_RDONLY | O_NONBLOCK);
    struct stat info {};
    if (!file.valid() || ::fstat(Fd(file.handle()), &info) != 0 || !S_ISREG(info.st_mode))
        return File();
    if (length != nullptr)
        *length = static_cast<std::uint64_t>(info.st_size);
    return file;
}

File CreateReplacing(std::u16string_view path) {
    return OpenFlags(path, O_WRONLY | O_CREAT | O_TRUNC);
}

File CreateExclusive(std::u16string_view path) {
    return OpenFlags(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
}

bool RemoveFile(std::u16string_view path) {
    return ::unlink(FsPath(path).c_str()) == 0;
}

bool CreateFolder(std::u16string_view path) {
    return ::mkdir(FsPath(path).c_str(), 0777) == 0;
}

bool ListFolder(std::u16string_view folder, std::vector<FolderItem>* items) {
    items->clear();
    const int fd = ::open(FsPath(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR* listing = ::fdopendir(fd);
    if (listing == nullptr) {
        ::close(fd);
        return false;
    }
    bool complete = true;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (entry == nullptr) {
            complete = errno == 0;
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        items->push_back(DescribeItem(fd, entry->d_name));
    }
    ::closedir(listing);  // closes fd too
    return complete;
}

namespace {

// The folder that holds the last of `parts`, reached from `base` through the others without
// following a link, each made first when `create`; invalid (outcome Refused at a link,
// else Failed) when it cannot be reached. errno says why.
File WalkToFolder(std::u16string_view base, const std::vector<std::string>& parts, bool create,
                  BeneathResult* outcome) {
    const std::string root = base.empty() ? std::string("/") : FsPath(base);
    File folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid())
        return File();
    for (std::size_t k = 0; k + 1 < parts.size(); ++k) {
        const char* name = parts[k].c_str();
        if (create)
            ::mkdirat(Fd(folder.handle()), name, 0777);  // an existing name is fine here
        const int next = OpenNoLinks(Fd(folder.handle()), name, O_RDONLY | O_DIRECTORY);
        if (next < 0) {
            const int error = errno;
            if (IsLink(Fd(folder.handle()), name))
                *outcome = BeneathResult::Refused;
            errno = error;
            return File();
        }
        folder = File(next);
    }
    return folder;
}

std::u16string ReasonOf(int error) {
    return Utf8ToUtf16(std::strerror(error));
}

// Whether a descriptor can be named again through /proc/self/fd (a chroot may lack /proc).
bool ProcFdWorks() {
    static const bool works = ::access("/proc/self/fd", X_OK) == 0;
    return works;
}

std::string ProcFdPath(File::Handle handle) {
    return "/proc/self/fd/" + std::to_string(Fd(handle));
}

// Names the unnamed file `handle` `name` in the folder `at`. By the descriptor itself where
// the system allows it (Linux 6.10 on for a file one opened, or with the capability), which
// spares the walk through /proc/self/fd; else through /proc/self/fd. 0, or -1 with errno.
int LinkUnnamed(File::Handle handle, int at, const char* name) {
    static std::atomic<bool> byDescriptor{true};
    if (byDescriptor.load(std::memory_order_relaxed)) {
        if (::linkat(Fd(handle), "", at, name, AT_EMPTY_PATH) == 0)
            return 0;
        // Refused as such (ENOENT without the right to, before 6.10): never tried again.
        if (errno != ENOENT && errno != EPERM)
            return -1;
        byDescriptor.store(false, std::memory_order_relaxed);
    }
    return ::linkat(AT_FDCWD, ProcFdPath(handle).c_str(), at, name, AT_SYMLINK_FOLLOW);
}

}  // namespace

File OpenBeneath(std::u16string_view base, std::u16string_view relative, BeneathMode mode,
                 BeneathResult* result) {
    BeneathResult ignored;
    BeneathResult& outcome = result != nullptr ? *result : ignored;
    outcome = BeneathResult::Failed;
    if (PathLeavesItsFolder(relative)) {
        outcome = BeneathResult::Refused;
        return File();
    }
    const std::vector<std::string> parts = Components(relative);
    if (parts.empty())
        return File();
    const bool create = mode == BeneathMode::CreateReplacing;
    const File folder = WalkToFolder(base, parts, create, &outcome);
    if (!folder.valid())
        return File();
    const int at = Fd(folder.handle());
    const char* name = parts.back().c_str();
    int fd = -1;
    if (create) {
        fd = OpenNoLinks(at, name, O_WRONLY | O_CREAT | O_TRUNC);
        if (fd < 0 && IsLink(at, name)) {
            // A link stands where the file goes: replace the link, never follow it.
            if (::unlinkat(at, name, 0) == 0) {
                fd = OpenNoLinks(at, name, O_WRONLY | O_CREAT | O_EXCL);
            }
        }
    } else {
        fd = OpenNoLinks(at, name, O_RDWR | O_CREAT | O_APPEND);
    }
    if (fd < 0)
        return File();
    outcome = BeneathResult::Opened;
    return File(fd);
}

bool RemoveBeneath(std::u16string_view base, std::u16string_view relative) {
    if (PathLeavesItsFolder(relative))
        return false;
    const std::vector<std::string> parts = Components(relative);
    if (parts.empty())
        return false;
    BeneathResult outcome = BeneathResult::Failed;
    const File folder = WalkToFolder(base, parts, false, &outcome);
    return folder.valid() && ::unlinkat(Fd(folder.handle()), parts.back().c_str(), 0) == 0;
}

bool StagedFile::Write(const void* data, std::size_t size) {
    errno = 0;
    if (file_.Write(data, size))
        return true;
    // A write that stops short without an error is a full disk the next write would name.
    reason_ = ReasonOf(errno != 0 ? errno : ENOSPC);
    return false;
}

bool StagedFile::Finish() {
    if (finished_)
        return true;
    if (!file_.valid())
        return false;
    const int at = Fd(folder_->handle());
    if (temp_.empty()) {
        // The unnamed file gets a name of this process's own, then the final one.
        for (int attempt = 0; attempt < 100 && temp_.empty(); ++attempt) {
            const std::u16string name = TemporaryName(final_);
            if (LinkUnnamed(file_.handle(), at, Utf16ToUtf8(name).c_str()) == 0) {
                temp_ = name;
            } else if (errno != EEXIST) {
                reason_ = ReasonOf(errno);
                Discard();
                return false;
            }
        }
        if (temp_.empty()) {
            reason_ = ReasonOf(EEXIST);
            Discard();
            return false;
        }
    }
    if (!file_.Close()) {
        reason_ = ReasonOf(errno);
        Discard();
        return false;
    }
    finished_ = true;
    return true;
}

bool StagedFile::PlaceIfFree() {
    if (finished_ || placed_ || !file_.valid() || !temp_.empty())
        return false;
    const int at = Fd(folder_->handle());
    const std::string name = Utf16ToUtf8(final_);
    if (LinkUnnamed(file_.handle(), at, name.c_str()) != 0) {
        return false;  // the name is taken (or cannot be had this way): staged as before
    }
    if (!file_.Close()) {
        // The name was free: it is so again.
        reason_ = ReasonOf(errno);
        ::unlinkat(at, name.c_str(), 0);
        Discard();
        return true;
    }
    placed_ = true;
    folder_.reset();
    return true;
}

bool StagedFile::Commit() {
    if (placed_) {
        placed_ = false;
        return true;
    }
    if (!valid() || !Finish())
        return false;
    const int at = Fd(folder_->handle());
    if (::renameat(at, Utf16ToUtf8(temp_).c_str(), at, Utf16ToUtf8(final_).c_str()) != 0) {
        reason_ = ReasonOf(errno);
        Discard();
        return false;
    }
    temp_.clear();
    finished_ = false;
    folder_.reset();
    return true;
}

void StagedFile::Discard() {
    placed_ = false;  // a placed file stays
    file_.Close();    // an unnamed file goes with its descriptor
    if (!temp_.empty() && folder_ && folder_->valid())
        ::unlinkat(Fd(folder_->handle()), Utf16ToUtf8(temp_).c_str(), 0);
    temp_.clear();
    finished_ = false;
    folder_.reset();
}

namespace {

// The traits of the folder `fd` (FolderTraits); none when it cannot be asked.
std::optional<FolderTraits> TraitsOf(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return std::nullopt;
    FolderTraits traits;
    traits.device = info.st_dev;
#ifdef STATX_MNT_ID
    if (struct statx extended{}; ::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &extended) == 0 &&
                                 (extended.stx_mask & STATX_MNT_ID) != 0) {
        traits.mount = extended.stx_mnt_id;
    }
#endif
    traits.folderGroup = (info.st_mode & S_ISGID) != 0;
    traits.group = traits.folderGroup ? info.st_gid : 0;
    traits.defaultAcl = ::fgetxattr(fd, "system.posix_acl_default", nullptr, 0) >= 0;
    return traits;
}

// Opens (making it first) the folder `name` in `folder` without following a link; null, with
// *outcome Refused at a link, when it cannot. *made says whether it was made here.
std::shared_ptr<File> StepInto(const File& folder, const std::string& name, bool* made,
                               BeneathResult* outcome) {
    // Opened first: a folder that is there (the usual case once made) costs no mkdirat.
    int next = OpenNoLinks(Fd(folder.handle()), name.c_str(), O_RDONLY | O_DIRECTORY);
    *made = false;
    if (next < 0 && errno == ENOENT) {
        *made = ::mkdirat(Fd(folder.handle()), name.c_str(), 0777) == 0;  // or made meanwhile
        next = OpenNoLinks(Fd(folder.handle()), name.c_str(), O_RDONLY | O_DIRECTORY);
    }
    if (next < 0) {
        const int error = errno;
        if (IsLink(Fd(folder.handle()), name.c_str()))
            *outcome = BeneathResult::Refused;
        errno = error;
        return nullptr;
    }
    return std::make_shared<File>(next);
}

// The folder of the last of `parts` beneath `base`, made on the way, no link followed. The
// folders `chain` holds (for `cachedParts` beneath `cachedBase`) are kept as far as the paths
// agree, and the walk goes on from there; afterwards they are those of this path. The
// temporaries of ended processes are removed from the folder reached, once, unless this
// walk made it. Null (errno and *outcome say why, the chain then empty) when it cannot be reached.
std::shared_ptr<File> StagingFolder(std::u16string_view base, const std::vector<std::string>& parts,
                                    BeneathResult* outcome, std::u16string* cachedBase,
                                    std::vector<std::string>* cachedParts,
                                    std::vector<std::shared_ptr<File>>* chain) {
    const std::size_t depth = parts.size() - 1;  // the last part is the file
    std::size_t kept = 0;
    if (!chain->empty() && *cachedBase == base) {
        while (kept < depth && kept < cachedParts->size() && (*cachedParts)[kept] == parts[kept])
            ++kept;
        if (kept == depth && cachedParts->size() == depth)
            return chain->back();
    } else {
        const std::string root = base.empty() ? std::string("/") : FsPath(base);
        auto folder =
            std::make_shared<File>(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        chain->clear();
        if (!folder->valid())
            return nullptr;
        chain->push_back(std::move(folder));
        *cachedBase = std::u16string(base);
    }
    chain->resize(kept + 1);
    cachedParts->resize(kept);
    bool made = false;
    for (std::size_t k = kept; k < depth; ++k) {
        std::shared_ptr<File> next = StepInto(*chain->back(), parts[k], &made, outcome);
        if (!next) {
            chain->clear();
            return nullptr;
        }
        chain->push_back(std::move(next));
        cachedParts->push_back(parts[k]);
    }
    std::u16string folderPath(base);
    for (std::size_t k = 0; k < depth; ++k) folderPath += u'/' + Utf8ToUtf16(parts[k]);
    RemoveEndedTemporariesOnce(folderPath.empty() ? u"/" : folderPath, made);
    return chain->back();
}

}  // namespace

bool StagedFile::ReachFolder(std::u16string_view base, std::u16string_view relative,
                             BeneathResult* outcome, StagingFolders* folders) {
    *outcome = BeneathResult::Failed;
    if (PathLeavesItsFolder(relative)) {
        *outcome = BeneathResult::Refused;
        return false;
    }
    std::vector<std::string> parts = Components(relative);
    if (parts.empty()) {
        reason_ = ReasonOf(EISDIR);
        return false;
    }
    StagingFolders unused;
    StagingFolders& cache = folders != nullptr ? *folders : unused;
    folder_ = StagingFolder(base, parts, outcome, &cache.base_, &cache.parts_, &cache.chain_);
    if (!folder_) {
        reason_ = ReasonOf(errno);
        return false;
    }
    final_ = Utf8ToUtf16(parts.back());
    return true;
}

bool StagedFile::MoveBeneath(std::u16string_view base, std::u16string_view relative,
                             BeneathResult* result, StagingFolders* folders) {
    BeneathResult ignored;
    BeneathResult& outcome = result != nullptr ? *result : ignored;
    if (!file_.valid() || !temp_.empty() || folder_) {
        outcome = BeneathResult::Failed;
        reason_ = ReasonOf(EINVAL);
        Discard();
        return false;
    }
    if (!ReachFolder(base, relative, &outcome, folders)) {
        Discard();
        return false;
    }
    // Linked where it would not be as if made there (another file system or mount, a folder
    // that gives its files its group or a default ACL): copied into a file made there.
    const std::optional<FolderTraits> there = TraitsOfFolder(folders);
    if (!origin_ || !there || *origin_ != *there)
        return CopyBeneath(base, relative, &outcome, folders);
    outcome = BeneathResult::Opened;
    return true;
}

std::optional<FolderTraits> StagedFile::TraitsOfFolder(StagingFolders* folders) const {
    if (folders != nullptr && folders->tracedFolder_ == folder_)
        return folders->traits_;
    const std::optional<FolderTraits> traits = TraitsOf(Fd(folder_->handle()));
    if (traits && folders != nullptr) {
        folders->tracedFolder_ = folder_;
        folders->traits_ = *traits;
    }
    return traits;
}

// The folder is one a link from the unnamed file's folder would not reach as if the file were
// made there (another file system or mount, a group or default ACL of its own): the bytes go
// into a file staged there as StageBeneath stages it.
bool StagedFile::CopyBeneath(std::u16string_view base, std::u16string_view relative,
                             BeneathResult* outcome, StagingFolders* folders) {
    const auto fail = [&](std::u16string reason) {
        reason_ = std::move(reason);
        *outcome = BeneathResult::Failed;
        Discard();
        return false;
    };
    const File source(::open(ProcFdPath(file_.handle()).c_str(), O_RDONLY | O_CLOEXEC));
    const int openError = errno;
    struct stat written {};
    StagedFile there = StageBeneath(base, relative, outcome, folders);
    if (!source.valid() || ::fstat(Fd(source.handle()), &written) != 0 || !there.valid())
        return fail(!there.valid() ? there.reason() : ReasonOf(source.valid() ? errno : openError));
    std::vector<std::uint8_t> buffer(std::size_t{64} * 1024);
    std::uint64_t offset = 0;
    for (std::size_t got = 0; (got = source.ReadAt(buffer.data(), buffer.size(), offset)) != 0;
         offset += got) {
        if (!there.Write(buffer.data(), got))
            return fail(there.reason());
    }
    // A read that stopped short (an error reads as the end) would leave the file cut.
    if (offset != static_cast<std::uint64_t>(written.st_size))
        return fail(ReasonOf(EIO));
    *this = std::move(there);
    return true;
}

StagedFile UnnamedFiles::Make() {
    StagedFile staged;
    if (!ProcFdWorks())
        return staged;
    if (!folder_.valid()) {
        const std::string path = path_.empty() ? std::string("/") : FsPath(path_);
        folder_ = File(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!folder_.valid())
            return staged;
        traits_ = TraitsOf(Fd(folder_.handle()));
    }
    const int fd = ::openat(Fd(folder_.handle()), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) {
        staged.file_ = File(fd);
        staged.origin_ = traits_;
    }
    return staged;
}

StagedFile StageBeneath(std::u16string_view base, std::u16string_view relative,
                        BeneathResult* result, StagingFolders* folders) {
    BeneathResult ignored;
    BeneathResult& outcome = result != nullptr ? *result : ignored;
    StagedFile staged;
    if (!staged.ReachFolder(base, relative, &outcome, folders))
        return staged;
    const int at = Fd(staged.folder_->handle());
    // O_TMPFILE where the file system has it; the mode is that of any new file.
    if (ProcFdWorks()) {
        const int fd = ::openat(at, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0) {
            staged.file_ = File(fd);
            outcome = BeneathResult::Opened;
            return staged;
        }
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) {
            staged.reason_ = ReasonOf(errno);
            staged.folder_.reset();
            return staged;
        }
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::u16string name = TemporaryName(staged.final_);
        const int fd = ::openat(at, Utf16ToUtf8(name).c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            staged.file_ = File(fd);
            staged.temp_ = name;
            outcome = BeneathResult::Opened;
            return staged;
        }
        if (errno != EEXIST)
            break;
    }
    staged.reason_ = ReasonOf(errno);
    staged.folder_.reset();
    return staged;
}

bool NamesIgnoreCase() {
    return false;
}

std::uint64_t OpenFileLimit() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::numeric_limits<std::uint64_t>::max();
    return limit.rlim_cur;
}

}  // namespace fernhollow
