// File access for the libraries above the platform floor: open, positioned read, write,
// length, exclusive creation, deletion, folder creation and listing, and opening a path
// beneath a folder without following any link on the way.
//
// One implementation per platform, chosen by CMake (posix/file_system_posix.cpp here);
// nothing in this header names a platform type.
//
// Paths are the library's text paths: UTF-16, with '\' and '/' both taken as separators.
// The implementation turns them into the file system's form (on POSIX every '\' becomes
// '/' and the text UTF-8; see ToFileSystemPath). A relative path counts from the current
// folder. No function here throws, shows a box or reports anything: results say what
// happened, and the caller decides what to tell.
//
// Threads: every function may be called from any thread. A File is used by one thread
// at a time; ReadAt and Length are const and may run on several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fernhollow {

// An open file, closed when it goes out of scope. Move-only. A default or failed File
// is invalid: every read returns 0 bytes, every write fails, Length is 0.
class File {
  public:
    // The implementation's handle (a descriptor on POSIX) as an integer; kNoHandle: none.
    using Handle = std::intptr_t;
    static constexpr Handle kNoHandle = -1;

    File() = default;
    // Takes ownership of an open handle (used by the implementations).
    explicit File(Handle handle) : handle_(handle) {}
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = kNoHandle; }
    File& operator=(File&& other) noexcept {
        if (this != &other) {
            Close();
            handle_ = other.handle_;
            other.handle_ = kNoHandle;
        }
        return *this;
    }
    ~File() { Close(); }

    bool valid() const { return handle_ != kNoHandle; }
    Handle handle() const { return handle_; }

    // Reads up to `size` bytes at byte `offset` into buffer, retrying short and
    // interrupted reads; the number read, less than `size` only at the end of the file
    // or on an error. Does not move the position that Write uses.
    std::size_t ReadAt(void* buffer, std::size_t size, std::uint64_t offset) const;

    // Writes all `size` bytes at the current position (for a file opened for appending:
    // at its end); false when not all of them could be written.
    bool Write(const void* data, std::size_t size);

    // Writes all `size` bytes at byte `offset`; false when not all could be written.
    bool WriteAt(const void* data, std::size_t size, std::uint64_t offset);

    // The file's current length in bytes; 0 when it cannot be had.
    std::uint64_t Length() const;

    // Closes now; false when the close reported an error (a write that did not reach
    // the file) or nothing was open. Closing an invalid File is a no-op that returns true.
    bool Close();

  private:
    Handle handle_ = kNoHandle;
};

// Opens an existing regular file for reading. Invalid for anything else: a missing
// file, a folder (a folder counts as a file that cannot be opened), a device, a file the
// process may not read. *length (may be null) receives its length.
File OpenForReading(std::u16string_view path, std::uint64_t* length);

// Creates the file for writing, or empties an existing one (a link at the path is
// followed, as the caller named it). Invalid when it cannot be created.
File CreateReplacing(std::u16string_view path);

// Creates a new file for writing that only its owner may read or write (on POSIX mode
// 0600; where files take their rights from their folder, the folder's); invalid when
// anything, a link included, already has the name, or the file cannot be created. Only
// the caller that created it holds it.
File CreateExclusive(std::u16string_view path);

// Deletes the file (a link itself, never its target); false when nothing was deleted.
// (Not DeleteFile, CreateDirectory: those are Win32 macro names.)
bool RemoveFile(std::u16string_view path);

// Creates one folder; false when it exists already or cannot be created.
bool CreateFolder(std::u16string_view path);

// What a folder listing says of one of its items.
enum class ItemKind {
    File,        // a regular file (through a link: the link names one)
    Folder,      // a folder (through a link: the link names one)
    Other,       // anything else, a link to nothing included
    Unreadable,  // its kind cannot be had (no permission to look at it)
};

struct FolderItem {
    std::u16string name;  // the item's own name, without its folder
    ItemKind kind;        // what it is, links followed
    bool isLink;          // the item itself is a symbolic link
    std::uint64_t size;   // byte length of a File item; 0 for the other kinds
};

// Lists the items of `folder` ("." and ".." left out) into *items, replacing what it
// held, in the file system's order (nothing sorts it). False when the folder cannot be
// opened or not read to its end; the items read before a failure stay in *items.
bool ListFolder(std::u16string_view folder, std::vector<FolderItem>* items);

// How OpenBeneath opens the file it reaches.
enum class BeneathMode {
    // Creates missing folders on the way, then creates the file or empties it. A link
    // standing at the file's own name is removed and a new file made in its place.
    CreateReplacing,
    // Creates the file (but no folder) or opens it, for appending at its end. A link
    // standing at the file's own name is not followed: the open fails.
    Append,
};

enum class BeneathResult {
    Opened,   // the File is valid
    Refused,  // a folder component is a symbolic link, or `relative` leaves its folder
    Failed,   // `base` or a folder on the way cannot be opened as a folder (or made),
              // or the file cannot be made or opened
};

// Opens `relative` beneath the folder `base`: the components of `relative` (split at
// either separator; empty and "." components are passed over; a path that leaves its
// folder by the path rules, a ".." component or a NUL, is Refused) are resolved one by one from
// `base` without following any symbolic link, so the file reached is always inside `base`. `base`
// itself is taken as the caller named it, links included; an empty base is the file system's root.
// *result (may be null) says what happened; the File is valid only for Opened.
File OpenBeneath(std::u16string_view base, std::u16string_view relative, BeneathMode mode,
                 BeneathResult* result);

// Removes the file `relative` beneath `base`, its folders resolved as OpenBeneath resolves
// them (no link followed); a link at the last component is removed as a name. False when
// nothing was removed.
bool RemoveBeneath(std::u16string_view base, std::u16string_view relative);

class StagingFolders;

// What a file made in a folder takes from that folder (POSIX): where it lies, which a link
// cannot leave (the file system and the mount), its group (the folder's when the folder has
// set-group-ID, else its maker's), and whether the folder hands it a default ACL. A file made
// in one folder and linked into another is as if made there when the two agree.
struct FolderTraits {
    std::uint64_t device = 0;
    std::uint64_t mount = 0;  // 0 where the system does not say
    bool folderGroup = false;
    std::uint64_t group = 0;  // when folderGroup
    bool defaultAcl = false;
    bool operator==(const FolderTraits&) const = default;
};

// A file written beneath a folder that appears under its final name only when it is
// complete: its bytes go to a file of its own in the final folder (on Linux an unnamed one,
// O_TMPFILE, where the file system has them; elsewhere one named by TemporaryName), and
// Commit puts it in place by a rename over the final name. Whatever stood at the final
// name (a file, a link) stays as it was until then, and stays so when the file is
// discarded: by Discard, or by the destructor when Commit did not end it. No fsync: the
// file is whole when the rename is seen, not necessarily after a power loss.
class StagedFile {
  public:
    StagedFile() = default;
    ~StagedFile() { Discard(); }
    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&& other) noexcept;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    bool valid() const { return file_.valid() || finished_ || placed_; }

    // Writes all `size` bytes at the end of what was written; false (with reason()) when
    // not all could be written.
    bool Write(const void* data, std::size_t size);

    // Ends the writing: gives an unnamed file its temporary name and closes it, so that
    // Commit is left only the rename (a thread may finish files that another commits in
    // order). False (with reason()) when it cannot, and then nothing of it is left.
    bool Finish();

    // Ends the writing of an unnamed file by giving it its final name at once, when no name
    // stands there: the file is then in place and Commit has nothing left to do (Discard
    // leaves it). False when it was not done (a name stands there, the file has a temporary
    // name, the system refused, or on Windows): the file is then as it was, for Finish and
    // Commit. True as well when the file could not be closed: then nothing of it is left and
    // Commit fails with reason().
    bool PlaceIfFree();

    // Finishes the file when Finish has not, and gives it its final name; false (with
    // reason()) when it cannot, and then nothing of it is left and the final name is as it
    // was.
    bool Commit();

    // Gives a file from UnnamedFiles::Make its final folder and name: `relative` beneath
    // `base`, resolved as StageBeneath resolves it (folders made on the way, a link on the way
    // Refused), the bytes written so far kept. PlaceIfFree and Commit then put it there. False,
    // with *result (may be null) and reason(), when the folder cannot be reached: nothing of the
    // file is then left.
    bool MoveBeneath(std::u16string_view base, std::u16string_view relative, BeneathResult* result,
                     StagingFolders* folders);

    // Removes the file unless it was committed; nothing for an invalid one.
    void Discard();

    // The system's reason for the last failure (StageBeneath, Write or Commit), as its own
    // text ("No space left on device"); empty when nothing failed.
    const std::u16string& reason() const { return reason_; }

  private:
    friend StagedFile StageBeneath(std::u16string_view, std::u16string_view, BeneathResult*,
                                   StagingFolders*);
    friend class UnnamedFiles;

    // Sets folder_ and final_ for `relative` beneath `base` (POSIX); false, with *outcome
    // and reason_, when the folder cannot be reached.
    bool ReachFolder(std::u16string_view base, std::u16string_view relative, BeneathResult* outcome,
                     StagingFolders* folders);
    // MoveBeneath's copy to a folder whose traits differ from the unnamed file's (POSIX).
    bool CopyBeneath(std::u16string_view base, std::u16string_view relative, BeneathResult* outcome,
                     StagingFolders* folders);
    // folder_'s traits, as `folders` last saw them or asked anew (POSIX).
    std::optional<FolderTraits> TraitsOfFolder(StagingFolders* folders) const;

    File file_;  // the bytes
    // The final folder, held open (POSIX; unused on Windows); shared with the StagingFolders
    // that reached it.
    std::shared_ptr<File> folder_;
    std::u16string final_;  // the final name: within folder_ (POSIX), whole path (Windows)
    std::u16string temp_;   // the file's temporary name, like final_; empty while unnamed
    std::u16string reason_;
    bool finished_ = false;               // Finish closed the file; Commit renames it
    bool placed_ = false;                 // PlaceIfFree put it in place; Commit only reports it
    std::optional<FolderTraits> origin_;  // the traits of an unnamed file's folder, when known
};

// Resolves `relative` beneath `base` as OpenBeneath with BeneathMode::CreateReplacing does
// (folders made on the way, any link on the way Refused) and starts a StagedFile for its
// last component. Before that, the temporaries of ended processes in that folder are
// removed (RemoveEndedTemporaries), once per folder and process. Invalid, with reason(),
// when the folder cannot be reached or the file not made; *result (may be null) says why.
StagedFile StageBeneath(std::u16string_view base, std::u16string_view relative,
                        BeneathResult* result);

// The folders the last StageBeneath call given it walked through, held open: the next file
// staged beneath the same base is made in the same folder without walking to it again, or
// walks on from the deepest folder the two paths share. Used by one thread at a time; the
// files staged through it may outlive it.
class StagingFolders {
  public:
    StagingFolders() = default;

  private:
    friend StagedFile StageBeneath(std::u16string_view, std::u16string_view, BeneathResult*,
                                   StagingFolders*);

    friend class StagedFile;

    std::u16string base_;
    std::vector<std::string> parts_;            // the folder's components beneath base_
    std::vector<std::shared_ptr<File>> chain_;  // base_, then the folder after each part
    std::shared_ptr<File> tracedFolder_;        // the last folder whose traits were asked
    FolderTraits traits_;                       // and those traits
};

// StageBeneath, reusing the folder `folders` holds when `relative`'s folder is that one,
// else walking to it and keeping it there (null `folders`: the call above).
StagedFile StageBeneath(std::u16string_view base, std::u16string_view relative,
                        BeneathResult* result, StagingFolders* folders);

// Unnamed files in one folder, for bytes written before their final place is known (then
// StagedFile::MoveBeneath): the folder must exist, and nothing is made in it and nothing
// appears there until the file is placed, so a file discarded, or left by a process that
// ended, leaves no trace. Where the system or the file system has no unnamed files (Windows
// among them) Make gives none. Each instance is used by one thread at a time.
class UnnamedFiles {
  public:
    explicit UnnamedFiles(std::u16string_view folder) : path_(folder) {}

    // A new unnamed file in the folder, opened the first time a call finds the folder there;
    // invalid when there is none (no such folder yet, no unnamed files, or a failure).
    StagedFile Make();

  private:
    std::u16string path_;
    File folder_;
    std::optional<FolderTraits> traits_;  // the folder's, given to the files made in it
};

// A name for a temporary file in the folder of a file named `finalName`: "." + the name
// (its first 32 units) + ".tmp-" + this process's id + "-" + six random letters or digits.
std::u16string TemporaryName(std::u16string_view finalName);

// Removes the files of `folder` whose names TemporaryName made for a process that has
// ended (regular files only, never a link or a folder); those of running processes, and any
// other name, are left alone.
void RemoveEndedTemporaries(std::u16string_view folder);

// Whether the file system takes names that differ only in letter case for one name
// (Windows); such twins cannot both be written.
bool NamesIgnoreCase();

// How many files this process may hold open at once: the soft descriptor limit (POSIX), or
// the largest count (Windows, whose handles have no such low limit).
std::uint64_t OpenFileLimit();

}  // namespace fernhollow
