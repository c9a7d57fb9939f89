/*
 * Collects the paths in a folder tree that cannot be read, without opening a file.
 * UnreadableInFolder brings the path into backslash form, and Walk then descends, with each level
 * appending to the same vector. Errors arrive as codes, so a bad entry is recorded and the walk
 * goes on with the next.
 */
#include "tools/folder_check.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/program_folder.h"
#include "platform/text.h"

namespace fernhollow::tools {
namespace {

namespace fs = std::filesystem;

// A link whose target is missing is no file at all: the scan passes over it, and so does
// the check.
bool IsNotFound(const std::error_code& error) {
    return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

void Walk(const std::u16string& folder, bool recursive, std::vector<std::u16string>& unreadable) {
    // For "/" the caller passes "", which is listed as "\" here, while its entries still come out
    // as "\name" with one separator.
    const std::u16string listed =
        folder.empty() || folder.back() != u'\\' ? folder + u'\\' : folder;
    std::error_code error;
    fs::directory_iterator it(ToFileSystemPath(listed), error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const fs::directory_entry& entry = *it;
        std::u16string path = folder;
        path += u'\\';
        path += Utf8ToUtf16(entry.path().filename().string());
        std::error_code linkError;
        std::error_code kindError;
        const bool isLink = entry.is_symlink(linkError);
        const bool isFolder = entry.is_directory(kindError);
        if ((linkError || kindError) && !IsNotFound(kindError)) {
            unreadable.push_back(path);
            continue;
        }
        // Leaving links alone also keeps a link to a parent folder from making the recursion
        // endless.
        if (isFolder && recursive && !isLink)
            Walk(path, recursive, unreadable);
    }
    // Reached when the folder could not be opened and also when increment failed partway; entries
    // recorded before that stay in the list.
    if (error)
        unreadable.push_back(folder);
}

}  // namespace

std::vector<std::u16string> UnreadableInFolder(const std::u16string& folder, bool recursive) {
    std::u16string text = folder;
    std::replace(text.begin(), text.end(), u'/', u'\\');
    if (!text.empty() && text.back() == u'\\')
        text.pop_back();
    std::vector<std::u16string> unreadable;
    Walk(text, recursive, unreadable);
    return unreadable;
}

}  // namespace fernhollow::tools
