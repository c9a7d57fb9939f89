/*
 * Splits and checks paths as text, without asking the file system, and handles fixed-width text
 * fields that may lack a terminator.
 */
#include "platform/path_text.h"

#include <algorithm>

namespace fernhollow {

// The views point into path's characters, which must outlive them. Empty components are kept:
// "a//b" gives "a", "", "b", and an empty path gives one empty component.
std::vector<std::u16string_view> SplitPath(std::u16string_view path) {
    std::vector<std::u16string_view> components;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = start;
        while (end < path.size() && !IsPathSeparator(path[end])) ++end;
        components.push_back(path.substr(start, end - start));
        if (end == path.size())
            return components;
        start = end + 1;
    }
}

bool PathLeavesItsFolder(std::u16string_view path) {
    // A C string would end at the NUL, so the name opened would differ from the one checked.
    if (path.find(u'\0') != std::u16string_view::npos)
        return true;
    const std::vector<std::u16string_view> components = SplitPath(path);
    // Only a whole component counts: "a..b" passes, "a/../b" does not.
    return std::find(components.begin(), components.end(), u"..") != components.end();
}

std::u16string WithBackslashes(std::u16string_view path) {
    std::u16string text(path);
    std::replace(text.begin(), text.end(), u'/', u'\\');
    return text;
}

std::size_t BoundedLength(const char16_t* text, std::size_t width) {
    std::size_t length = 0;
    while (length < width && text[length] != 0) ++length;
    return length;
}

bool SameBoundedText(const char16_t* a, const char16_t* b, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
        if (a[i] != b[i])
            return false;
        if (a[i] == 0)
            return true;
    }
    return true;
}

}  // namespace fernhollow
