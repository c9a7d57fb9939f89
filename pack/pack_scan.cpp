// The folder scan of AddFolder: folders listed into the build list, by pattern.
#include <algorithm>
#include <mutex>

#include "pack_internal.h"
#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/text.h"

namespace fernhollow {

namespace {

// Splits the pattern text (every "*." already removed) at each '|', keeping empty
// elements, and upper-cases each element.
std::vector<std::u16string> SplitPatterns(const std::u16string& text) {
    // Text without a bar gives one element, and empty text gives one empty element. For example
    // "txt||Png" becomes TXT, an empty element and PNG.
    std::vector<std::u16string> elements;
    std::size_t start = 0;
    for (;;) {
        const std::size_t bar = text.find(u'|', start);
        elements.push_back(UpperCase(
            text.substr(start, bar == std::u16string::npos ? std::u16string::npos : bar - start)));
        if (bar == std::u16string::npos)
            return elements;
        start = bar + 1;
    }
}

std::u16string RemoveAll(std::u16string text, std::u16string_view what) {
    for (std::size_t at = text.find(what); at != std::u16string::npos; at = text.find(what, at)) {
        text.erase(at, what.size());
    }
    return text;
}

// The extension of an upper-cased name: the text after its last dot. None (false) when
// there is no dot, when the only dot is the first character, or when a blank follows the
// last dot.
bool ExtensionOf(const std::u16string& name, std::u16string* extension) {
    // Only the last dot counts: "A.TAR.GZ" gives GZ. "NAME." gives an empty extension and still
    // returns true.
    const std::size_t dot = name.rfind(u'.');
    if (dot == std::u16string::npos || dot == 0)
        return false;
    if (name.find(u' ', dot + 1) != std::u16string::npos)
        return false;
    *extension = name.substr(dot + 1);
    return true;
}

// Puts one matched file on the build list, adds its size to totalBytes and tells the item callback
// its zero-based position. The path is cut to kPackPathUnits units.
void AppendSourceFile(PackObject* pack, const std::u16string& path, std::int32_t prefixLength,
                      std::int32_t level, std::uint64_t size) {
    SourceFile file{};
    file.path = path.substr(0, kPackPathUnits);
    file.prefixLength = prefixLength;
    file.level = level;
    file.selected = 0;
    std::int32_t position = 0;
    {
        // The position is read under the same lock as the append, so it belongs to this file. The
        // lock ends before the callback runs, because a callback that asks for FileCount takes
        // this non-recursive mutex again.
        std::lock_guard<std::mutex> lock(pack->statusMutex);
        pack->buildList.push_back(file);
        position = static_cast<std::int32_t>(pack->buildList.size() - 1);
    }
    pack->totalBytes.fetch_add(size);
    if (pack->itemCallback != nullptr) {
        const std::u16string stored = SourcePath(file);
        pack->lastFileIndex.store(position);
        {
            std::lock_guard<std::mutex> lock(pack->statusMutex);
            pack->lastFileName = stored;
        }
        pack->itemCallback(position, stored);
    }
}

}  // namespace

// The length of the text before the backslash that precedes the last folder name; a trailing
// backslash is not counted as that one. "C:\data\art" and "C:\data\art\" both give 7, the length
// of "C:\data". With fewer than two backslashes the whole length is returned.
std::int32_t FolderPrefixLength(const std::u16string& folder) {
    const auto backslashes = std::count(folder.begin(), folder.end(), u'\\');
    if (backslashes < 2)
        return static_cast<std::int32_t>(folder.size());
    const auto m = backslashes - (folder.back() == u'\\' ? 1 : 0);
    std::ptrdiff_t seen = 0;
    for (std::size_t i = 0; i < folder.size(); ++i) {
        if (folder[i] == u'\\' && ++seen == m)
            return static_cast<std::int32_t>(i);
    }
    return static_cast<std::int32_t>(folder.size());
}

// Lists one folder, appends its matching files and calls itself for subfolders with the same
// prefix length and level. The result is the length of the whole build list, including files from
// earlier calls. A stop request ends the loop but keeps what was already appended.
std::int32_t ScanFolder(PackObject* pack, std::u16string folder, std::int32_t prefixLength,
                        const std::u16string& patterns, std::int32_t level,
                        std::int32_t recursive) {
    // Runs only in the outermost call, since AddFolder clears patternsReady and nested calls find
    // it set. Dropping the trailing backslash here keeps the child paths joined below from getting
    // two. "*.txt|*.png" becomes TXT and PNG, and "*.*" becomes "*".
    if (pack->patternsReady == 0) {
        if (!folder.empty() && folder.back() == u'\\')
            folder.pop_back();
        pack->patternText = RemoveAll(patterns, u"*.");
        pack->patternList = SplitPatterns(pack->patternText);
        pack->patternsReady = 1;
    }
    // The listing is given a trailing backslash, which also restores a root: "\" was stripped to
    // empty text above and is listed as "\" again.
    const std::u16string listed =
        folder.empty() || folder.back() != u'\\' ? folder + u'\\' : folder;
    std::vector<FolderItem> items;
    // A failed listing is noted, and the loop still goes through whatever items holds.
    if (!ListFolder(listed, &items))
        NoteUnreadSource(pack, folder.empty() ? listed : folder);
    for (const FolderItem& item : items) {
        if (pack->stopRequested.load())
            break;
        const std::u16string& name = item.name;
        std::u16string path = folder;
        path.append(1, u'\\').append(name);
        if (item.kind == ItemKind::Unreadable) {
            NoteUnreadSource(pack, path);
            continue;
        }
        if (item.kind == ItemKind::Folder) {
            // A linked folder is not entered: a link to a folder above would never end.
            if (recursive == 1 && !item.isLink) {
                ScanFolder(pack, path, prefixLength, patterns, level, recursive);
            }
            continue;
        }
        if (item.kind != ItemKind::File)
            continue;
        const std::uint64_t size = item.size;
        const std::u16string upperName = UpperCase(name);
        std::u16string extension;
        const bool hasExtension = ExtensionOf(upperName, &extension);
        bool refused = false;
        for (const std::u16string& element : pack->patternList) {
            // Both sides are upper-cased, so case does not matter. "a.txt" matches "*", A.TXT or
            // TXT; an empty element matches names without an extension. The loop does not stop at
            // a match, so a file that fits two elements is appended twice.
            const bool matches = element == u"*" || element == upperName ||
                                 (hasExtension ? element == extension : element.empty());
            if (!matches)
                continue;
            // A file no reader could hand over whole is not put on the list (named once).
            if (size > kMaxEntryBytes) {
                if (!refused)
                    ReportContinuable(pack, kMsgNotStored + path + kMsgTooLarge);
                refused = true;
            } else {
                AppendSourceFile(pack, path, prefixLength, level, size);
            }
        }
    }
    return pack_ops::FileCount(pack);
}

namespace pack_ops {

// Scans on the calling thread and returns the build list's length, or starts a worker and returns
// 1 if it started. While the work thread runs it returns 0 and changes nothing.
std::int32_t AddFolder(PackObject* pack, const std::u16string& folder,
                       const std::u16string& patterns, std::int32_t level, std::int32_t recursive,
                       std::int32_t threaded) {
    if (pack->workThread.running.load())
        return 0;
    // On Linux either separator may be given; entry paths are backslash paths.
    const std::u16string text = WithBackslashes(folder);
    ScanRequest& request = pack->scanRequest;
    request.folder = text;
    request.patterns = patterns;
    request.prefixLength = FolderPrefixLength(text);
    request.recursive = recursive;
    request.level = level;
    // Without this the scan would keep the pattern list of the previous call.
    pack->patternsReady = 0;
    if (threaded != 0) {
        // The worker captures its own copy, so it does not depend on the pack's scanRequest once
        // started.
        const ScanRequest copy = request;
        return StartInSlot(pack->workThread,
                           [pack, copy] {
                               ScanFolder(pack, copy.folder, copy.prefixLength, copy.patterns,
                                          copy.level, copy.recursive);
                           })
                   ? 1
                   : 0;
    }
    return ScanFolder(pack, request.folder, request.prefixLength, request.patterns, request.level,
                      request.recursive);
}

// Takes the lock because a scan on the work thread may be appending at the same moment.
std::int32_t FileCount(PackObject* pack) {
    std::lock_guard<std::mutex> lock(pack->statusMutex);
    return static_cast<std::int32_t>(pack->buildList.size());
}

}  // namespace pack_ops

}  // namespace fernhollow
