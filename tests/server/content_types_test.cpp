// ContentTypeFor: the rows that differ from expectations, endings compared
// case-sensitively on the whole path, and a table that a second build leaves intact.
#include "server/content_types.h"

#include <gtest/gtest.h>

#include "platform/text.h"

namespace fernhollow {
namespace {

TEST(ContentTypes, LookupTable) {
    BuildContentTypes();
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
        EXPECT_EQ(ContentTypeFor(path), type) << Utf16ToUtf8(path);
    }
}

TEST(ContentTypes, RowsAreWellFormedAndABuildIsNotRepeated) {
    BuildContentTypes();
    BuildContentTypes();
    const ContentTypeTable& table = ContentTypes();
    ASSERT_EQ(table.rowCount, 77);
    for (std::int32_t i = 0; i < table.rowCount; ++i) {
        const ContentTypeRow& row = table.rows[static_cast<std::size_t>(i)];
        SCOPED_TRACE(Utf16ToUtf8(row.extension));
        EXPECT_EQ(row.extensionLength, static_cast<std::int32_t>(row.extension.size()));
        ASSERT_GE(row.extension.size(), 2u);
        EXPECT_EQ(row.extension[0], u'.');
        EXPECT_EQ(row.extension.find(u'.', 1), std::u16string::npos);
        for (char16_t c : row.extension) EXPECT_FALSE(c >= u'A' && c <= u'Z');
        EXPECT_FALSE(row.contentType.empty());
        // One row per ending, so the order of the rows cannot change a result.
        for (std::int32_t j = i + 1; j < table.rowCount; ++j) {
            EXPECT_NE(row.extension, table.rows[static_cast<std::size_t>(j)].extension);
        }
    }
    EXPECT_EQ(table.rows[0].extension, u".doc");
    EXPECT_EQ(table.rows[76].extension, u".m4v");
    EXPECT_EQ(table.rows[77].extension, u"");
}

}  // namespace
}  // namespace fernhollow
