// The path rules every caller shares: splitting at either separator with empty
// components kept, and the check for a path that would leave the folder it is joined to.
#include "platform/path_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text.h"

namespace fernhollow {
namespace {

struct PathCase {
    std::u16string path;
    std::vector<std::u16string> components;
    bool leaves;
};

TEST(PathTextTest, SplitsAndFindsPathsThatLeaveTheirFolder) {
    using namespace std::string_literals;
    const PathCase table[] = {
        {u"", {u""}, false},
        {u"\\", {u"", u""}, false},
        {u"\\www\\index.html", {u"", u"www", u"index.html"}, false},
        {u"www/css\\main.css", {u"www", u"css", u"main.css"}, false},  // mixed separators
        {u"\\www\\", {u"", u"www", u""}, false},                       // trailing separator
        {u"/www//", {u"", u"www", u"", u""}, false},
        {u"\\\\a\\\\b", {u"", u"", u"a", u"", u"b"}, false},  // empty components
        {u"\\.\\a", {u"", u".", u"a"}, false},
        {u"\\a..b\\...\\..c", {u"", u"a..b", u"...", u"..c"}, false},  // dots inside names
        {u"/../etc/passwd", {u"", u"..", u"etc", u"passwd"}, true},
        {u"\\www\\..\\..\\x", {u"", u"www", u"..", u"..", u"x"}, true},
        {u"..\\x", {u"..", u"x"}, true},
        {u"a/..", {u"a", u".."}, true},
        {u"..", {u".."}, true},
        {u"\\a\\..\\", {u"", u"a", u"..", u""}, true},
        {u"\\www\\a\0.html"s, {u"", u"www", u"a\0.html"s}, true},  // NUL
        {u"\0"s, {u"\0"s}, true},
    };
    for (const PathCase& row : table) {
        SCOPED_TRACE("path: " + Utf16ToUtf8(row.path));
        const std::vector<std::u16string_view> split = SplitPath(row.path);
        EXPECT_EQ(std::vector<std::u16string>(split.begin(), split.end()), row.components);
        EXPECT_EQ(PathLeavesItsFolder(row.path), row.leaves);
    }
}

TEST(PathTextTest, BackslashesAndFixedWidthFields) {
    EXPECT_EQ(WithBackslashes(u"/a\\b/c/"), u"\\a\\b\\c\\");
    const char16_t full[4] = {u'a', u'b', u'c', u'd'};  // fills its width: no zero unit
    const char16_t shortText[4] = {u'a', u'b', 0, u'x'};
    const char16_t other[4] = {u'a', u'b', 0, u'y'};
    EXPECT_EQ(BoundedLength(full, 4), 4u);
    EXPECT_EQ(BoundedLength(full, 2), 2u);
    EXPECT_EQ(BoundedLength(shortText, 4), 2u);
    EXPECT_TRUE(SameBoundedText(shortText, other, 4));  // units after the zero do not count
    EXPECT_TRUE(SameBoundedText(full, full, 4));
    EXPECT_FALSE(SameBoundedText(full, shortText, 4));
    const char16_t upper[4] = {u'A', u'b', 0, 0};
    EXPECT_FALSE(SameBoundedText(shortText, upper, 4));  // letter case counts
}

}  // namespace
}  // namespace fernhollow
