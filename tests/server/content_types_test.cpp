// ContentTypeFor: the rows that differ from expectations, endings compared
// case-sensitively on the whole path, the table's exact rows and the properties the lookup
// relies on, and a table that a second build leaves intact.
#include "server/content_types.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/text.h"

namespace fernhollow {
namespace {

// Checks the extension table from two sides: through ContentTypeFor, which takes a whole path, and
// through ContentTypes, which gives the stored rows. The table has to be built before either is
// used, so each test calls BuildContentTypes itself and can run alone or in any order. The
// expected rows are written out a second time here, so a changed, moved or added row in the table
// needs the same change in kExpectedRows.
TEST(ContentTypes, LookupTable) {
    BuildContentTypes();
    // Only the end of the path counts: "\\.ogg\\x" has a listed ending in the middle and gets the
    // default, while "/b.html.css" gets the type of its last ending. The default,
    // application/octet-stream, is also the type of the .exe row, so the "\\a.exe" case can't tell
    // a found row from a missed one; the row comparison further down does.
    const std::pair<const char16_t*, const char16_t*> cases[] = {
        {u"\\assets\\css\\main.css", u"text/css"},
        {u"\\index.html", u"text/html"},
        {u"\\assets\\fonts\\fontawesome-webfont.woff2", u"application/font-woff2"},
        {u"\\assets\\fonts\\fontawesome-webfont.woff", u"application/font-woff"},
        {u"\\assets\\fonts\\FontAwesome.otf", u"application/font-sfnt"},
        {u"\\INDEX.HTML", u"application/octet-stream"},
        {u"\\readme", u"application/octet-stream"},
        {u"\\x.html.bak", u"application/octet-stream"},
        {u"\\x.jsx", u"application/octet-stream"},
        {u"", u"application/octet-stream"},
        {u".js", u"text/javascript"},
        {u"\\data.rar", u"application/x-arj-compressed"},
        {u"\\a.exe", u"application/octet-stream"},
        {u"\\a.xml", u"text/xml"},
        {u"\\a.xsl", u"application/xml"},
        {u"\\a.xslt", u"application/xml"},
        {u"\\a.shtml", u"text/html"},
        {u"\\a.pct", u"image/x-pct"},
        {u"\\a.pict", u"image/pict"},
        {u"\\a.gz", u"application/x-gunzip"},
        {u"\\a.tgz", u"application/x-tar-gz"},
        {u"\\a.qt", u"video/quicktime"},
        {u"\\a.mov", u"video/quicktime"},
        {u"\\a.ps", u"application/postscript"},
        {u"\\a.eps", u"application/postscript"},
        {u"\\a.sil", u"application/font-sfnt"},
        {u"\\a.jpg", u"image/jpeg"},
        {u"\\a.m4v", u"video/x-m4v"},
        {u"/b.html.css", u"text/css"},
        {u"\\.ogg\\x", u"application/octet-stream"},
    };
    for (const auto& [path, type] : cases) {
        // The path is converted for the failure text because a narrow stream does not print
        // char16_t strings as text.
        EXPECT_EQ(ContentTypeFor(path), type) << Utf16ToUtf8(path);
    }
}

// The table in row order, rows that share a type and follow each other given together.
struct RowGroup {
    const char16_t* contentType;
    std::vector<std::u16string> extensions;
};
// A type appears again wherever its rows do not follow each other: application/postscript stands
// once for .eps and once for .ps, since .exe, .json and .pdf lie between them. Merging two such
// groups would change the expected order.
const RowGroup kExpectedRows[] = {
    {u"application/msword", {u".doc"}},
    {u"application/postscript", {u".eps"}},
    {u"application/octet-stream", {u".exe"}},
    {u"application/json", {u".json"}},
    {u"application/pdf", {u".pdf"}},
    {u"application/postscript", {u".ps"}},
    {u"application/rtf", {u".rtf"}},
    {u"application/xhtml+xml", {u".xhtml"}},
    {u"application/xml", {u".xsl", u".xslt"}},
    {u"application/font-sfnt", {u".ttf", u".cff", u".otf", u".aat", u".sil"}},
    {u"application/font-tdpfr", {u".pfr"}},
    {u"application/font-woff", {u".woff"}},
    {u"application/font-woff2", {u".woff2"}},
    {u"application/vnd.ms-fontobject", {u".eot"}},
    {u"audio/mpeg", {u".mp3"}},
    {u"audio/ogg", {u".oga", u".ogg"}},
    {u"image/gif", {u".gif"}},
    {u"image/ief", {u".ief"}},
    {u"image/jpeg", {u".jpeg", u".jpg"}},
    {u"image/jpm", {u".jpm"}},
    {u"image/jpx", {u".jpx"}},
    {u"image/png", {u".png"}},
    {u"image/svg+xml", {u".svg"}},
    {u"image/tiff", {u".tif", u".tiff"}},
    {u"model/vrml", {u".wrl"}},
    {u"text/javascript", {u".js"}},
    {u"text/css", {u".css"}},
    {u"text/csv", {u".csv"}},
    {u"text/html", {u".htm", u".html"}},
    {u"text/sgml", {u".sgm"}},
    {u"text/html", {u".shtm", u".shtml"}},
    {u"text/plain", {u".txt"}},
    {u"text/xml", {u".xml"}},
    {u"text/x-sass", {u".sass"}},
    {u"text/x-scss", {u".scss"}},
    {u"video/quicktime", {u".mov"}},
    {u"video/mp4", {u".mp4"}},
    {u"video/mpeg", {u".mpeg", u".mpg"}},
    {u"video/ogg", {u".ogv"}},
    {u"video/quicktime", {u".qt"}},
    {u"application/x-arj-compressed", {u".arj"}},
    {u"application/x-gunzip", {u".gz"}},
    {u"application/x-arj-compressed", {u".rar"}},
    {u"application/x-shockwave-flash", {u".swf"}},
    {u"application/x-tar", {u".tar"}},
    {u"application/x-tar-gz", {u".tgz"}},
    {u"application/x-bittorrent", {u".torrent"}},
    {u"application/x-mspowerpoint", {u".ppt"}},
    {u"application/x-msexcel", {u".xls"}},
    {u"application/x-zip-compressed", {u".zip"}},
    {u"audio/aac", {u".aac"}},
    {u"audio/x-aif", {u".aif"}},
    {u"audio/x-mpegurl", {u".m3u"}},
    {u"audio/x-midi", {u".mid"}},
    {u"audio/x-pn-realaudio", {u".ra", u".ram"}},
    {u"audio/x-wav", {u".wav"}},
    {u"image/bmp", {u".bmp"}},
    {u"image/x-icon", {u".ico"}},
    {u"image/x-pct", {u".pct"}},
    {u"image/pict", {u".pict"}},
    {u"image/x-rgb", {u".rgb"}},
    {u"video/webm", {u".webm"}},
    {u"video/x-ms-asf", {u".asf"}},
    {u"video/x-msvideo", {u".avi"}},
    {u"video/x-m4v", {u".m4v"}},
};

// The built table holds exactly the rows above, in their order, and nothing past them.
TEST(ContentTypes, TheTableHoldsItsRowsInOrder) {
    BuildContentTypes();
    const ContentTypeTable& table = ContentTypes();
    // The groups are flattened to one pair per row, so {".xsl", ".xslt"} becomes two entries in a
    // row, both with application/xml.
    std::vector<std::pair<std::u16string, std::u16string>> expected;
    for (const RowGroup& group : kExpectedRows) {
        for (const std::u16string& extension : group.extensions)
            expected.emplace_back(extension, group.contentType);
    }
    // A wrong count ends the test here, because the loop below indexes the table by the expected
    // size.
    ASSERT_EQ(static_cast<std::size_t>(table.rowCount), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i + 1));
        EXPECT_EQ(table.rows[i].extension, expected[i].first);
        EXPECT_EQ(table.rows[i].contentType, expected[i].second);
    }
    // The storage may be larger than the table. Slots from the row count to the end must still be
    // blank, with length 0; if the table fills the storage, the loop does not run.
    for (std::size_t i = expected.size(); i < table.rows.size(); ++i) {
        EXPECT_TRUE(table.rows[i].extension.empty() && table.rows[i].contentType.empty() &&
                    table.rows[i].extensionLength == 0)
            << "row " << i + 1 << " is past the table";
    }
}

// What the lookup relies on: every ending starts with its only dot and is lower case, its
// length is stated right, and no ending is listed twice, so each row's ending finds that
// row's type and the order of the rows changes no result. A second build leaves it all as
// it was.
TEST(ContentTypes, RowsAreWellFormedAndABuildIsNotRepeated) {
    BuildContentTypes();
    // Copied by value: a reference could follow the second build, and the table would then be
    // compared with itself.
    const ContentTypeTable before = ContentTypes();
    BuildContentTypes();
    const ContentTypeTable& table = ContentTypes();
    // An empty table would pass the loop below without checking anything, and a count above the
    // capacity would make it read past the rows.
    ASSERT_GT(table.rowCount, 0);
    ASSERT_LE(table.rowCount, kContentTypeCapacity);
    // A second build that appended its rows again would show up here as a larger count.
    EXPECT_EQ(table.rowCount, before.rowCount);
    for (std::int32_t i = 0; i < table.rowCount; ++i) {
        const ContentTypeRow& row = table.rows[static_cast<std::size_t>(i)];
        SCOPED_TRACE(Utf16ToUtf8(row.extension));
        EXPECT_EQ(row.extension, before.rows[static_cast<std::size_t>(i)].extension);
        // The stated length counts UTF-16 units and includes the dot, so ".html" must say 5.
        EXPECT_EQ(row.extensionLength, static_cast<std::int32_t>(row.extension.size()));
        ASSERT_GE(row.extension.size(), 2u);
        EXPECT_EQ(row.extension[0], u'.');
        // The search starts at index 1, behind the leading dot. With a single dot in each ending,
        // no path can end in two different rows: if ".a.gz" stood beside ".gz", "x.a.gz" would
        // match both.
        EXPECT_EQ(row.extension.find(u'.', 1), std::u16string::npos);
        for (char16_t c : row.extension) EXPECT_FALSE(c >= u'A' && c <= u'Z');
        EXPECT_FALSE(row.contentType.empty());
        // Sends each ending back through the lookup behind a made-up folder and name, which ties
        // the stored row to the result callers get.
        EXPECT_EQ(ContentTypeFor(u"\\dir\\name" + row.extension), row.contentType);
        // Starting at i + 1 compares each pair of rows once and never a row with itself.
        for (std::int32_t j = i + 1; j < table.rowCount; ++j) {
            EXPECT_NE(row.extension, table.rows[static_cast<std::size_t>(j)].extension);
        }
    }
}

}  // namespace
}  // namespace fernhollow
