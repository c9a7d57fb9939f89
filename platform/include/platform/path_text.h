// Rules for paths held as text: the library's paths are UTF-16 with '\' separators, and
// '/' counts as a separator wherever a path is split, counted or checked. This header is
// the one place that says what a separator, a component and a path that leaves its folder
// are, and how the fixed-width path fields of the pack format are measured and compared.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace fernhollow {

// '\' or '/'.
constexpr bool IsPathSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

// The text between separators, in order, empty components kept: "\a\\b\" gives "", "a",
// "", "b", "". An empty path gives one empty component. The views point into `path`.
std::vector<std::u16string_view> SplitPath(std::u16string_view path);

// Whether a path joined below a folder could name something outside it: some component
// is ".." (either separator), or the text holds a NUL, which the file system would take
// as its end. "." and empty components stay inside.
bool PathLeavesItsFolder(std::u16string_view path);

// The path with every '/' turned into '\' (the form entry paths and folders are kept in).
std::u16string WithBackslashes(std::u16string_view path);

// The number of units of a fixed-width text field before its first zero unit, at most
// `width` (a field filled to its width has no terminating zero).
std::size_t BoundedLength(const char16_t* text, std::size_t width);

// Whether two fixed-width text fields hold the same text up to their first zero unit (or
// their whole width), letter case included.
bool SameBoundedText(const char16_t* a, const char16_t* b, std::size_t width);

}  // namespace fernhollow
