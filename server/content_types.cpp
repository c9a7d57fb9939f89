/*
 * Turns the ending of a file name into the media type sent as its Content-Type. The rows are
 * written here as constants and copied once into a single process-wide table, which each lookup
 * scans from its first row. Building has to finish before other threads look anything up, since
 * the table has no lock. Until it is built the row count is 0, and a lookup falls through to the
 * default type.
 */
#include "content_types.h"

#include <string_view>

namespace fernhollow {
namespace {

struct ContentTypeSource {
    std::u16string_view extension;
    std::u16string_view contentType;
};

// One row a line, in table order. extensionLength is computed from the text.
constexpr ContentTypeSource kRows[] = {
    {u".doc", u"application/msword"},
    {u".eps", u"application/postscript"},
    {u".exe", u"application/octet-stream"},
    {u".json", u"application/json"},
    {u".pdf", u"application/pdf"},
    {u".ps", u"application/postscript"},
    {u".rtf", u"application/rtf"},
    {u".xhtml", u"application/xhtml+xml"},
    {u".xsl", u"application/xml"},
    {u".xslt", u"application/xml"},
    {u".ttf", u"application/font-sfnt"},
    {u".cff", u"application/font-sfnt"},
    {u".otf", u"application/font-sfnt"},
    {u".aat", u"application/font-sfnt"},
    {u".sil", u"application/font-sfnt"},
    {u".pfr", u"application/font-tdpfr"},
    {u".woff", u"application/font-woff"},
    {u".woff2", u"application/font-woff2"},
    {u".eot", u"application/vnd.ms-fontobject"},
    {u".mp3", u"audio/mpeg"},
    {u".oga", u"audio/ogg"},
    {u".ogg", u"audio/ogg"},
    {u".gif", u"image/gif"},
    {u".ief", u"image/ief"},
    {u".jpeg", u"image/jpeg"},
    {u".jpg", u"image/jpeg"},
    {u".jpm", u"image/jpm"},
    {u".jpx", u"image/jpx"},
    {u".png", u"image/png"},
    {u".svg", u"image/svg+xml"},
    {u".tif", u"image/tiff"},
    {u".tiff", u"image/tiff"},
    {u".wrl", u"model/vrml"},
    {u".js", u"text/javascript"},
    {u".css", u"text/css"},
    {u".csv", u"text/csv"},
    {u".htm", u"text/html"},
    {u".html", u"text/html"},
    {u".sgm", u"text/sgml"},
    {u".shtm", u"text/html"},
    {u".shtml", u"text/html"},
    {u".txt", u"text/plain"},
    {u".xml", u"text/xml"},
    {u".sass", u"text/x-sass"},
    {u".scss", u"text/x-scss"},
    {u".mov", u"video/quicktime"},
    {u".mp4", u"video/mp4"},
    {u".mpeg", u"video/mpeg"},
    {u".mpg", u"video/mpeg"},
    {u".ogv", u"video/ogg"},
    {u".qt", u"video/quicktime"},
    {u".arj", u"application/x-arj-compressed"},
    {u".gz", u"application/x-gunzip"},
    {u".rar", u"application/x-arj-compressed"},
    {u".swf", u"application/x-shockwave-flash"},
    {u".tar", u"application/x-tar"},
    {u".tgz", u"application/x-tar-gz"},
    {u".torrent", u"application/x-bittorrent"},
    {u".ppt", u"application/x-mspowerpoint"},
    {u".xls", u"application/x-msexcel"},
    {u".zip", u"application/x-zip-compressed"},
    {u".aac", u"audio/aac"},
    {u".aif", u"audio/x-aif"},
    {u".m3u", u"audio/x-mpegurl"},
    {u".mid", u"audio/x-midi"},
    {u".ra", u"audio/x-pn-realaudio"},
    {u".ram", u"audio/x-pn-realaudio"},
    {u".wav", u"audio/x-wav"},
    {u".bmp", u"image/bmp"},
    {u".ico", u"image/x-icon"},
    {u".pct", u"image/x-pct"},
    {u".pict", u"image/pict"},
    {u".rgb", u"image/x-rgb"},
    {u".webm", u"video/webm"},
    {u".asf", u"video/x-ms-asf"},
    {u".avi", u"video/x-msvideo"},
    {u".m4v", u"video/x-m4v"},
};

// BuildContentTypes indexes the fixed array with no bounds check of its own, so a list that
// outgrows it has to stop the compile here.
static_assert(std::size(kRows) <= kContentTypeCapacity, "the table holds 100 rows");

constexpr char16_t kDefaultContentType[] = u"application/octet-stream";

// The local static is constructed on the first call, so no other global's initialization order
// matters. That guarantee covers the construction only, not the filling of the rows.
ContentTypeTable& Table() {
    static ContentTypeTable table;
    return table;
}

}  // namespace

void BuildContentTypes() {
    ContentTypeTable& table = Table();
    // Filled once: a later server start must neither overflow the rows nor rewrite texts
    // that a running server's workers may be reading.
    if (table.rowCount != 0)
        return;
    for (const ContentTypeSource& source : kRows) {
        ContentTypeRow& row = table.rows[static_cast<std::size_t>(table.rowCount)];
        row.extension = source.extension;
        // Counts UTF-16 units without a terminator, the dot included: ".html" gives 5.
        row.extensionLength = static_cast<std::int32_t>(source.extension.size());
        row.contentType = source.contentType;
        // The count is both the next free index and the mark that the table is filled, which the
        // test above reads.
        ++table.rowCount;
    }
}

const ContentTypeTable& ContentTypes() {
    return Table();
}

std::u16string ContentTypeFor(const std::u16string& path) {
    const ContentTypeTable& table = Table();
    const std::u16string_view text(path);
    // Row order does not affect the result: each extension has its only dot in front, so none is
    // the tail of another. "a.eps" ends in "eps", not ".ps", and "a.tar.gz" matches only ".gz".
    for (std::int32_t i = 0; i < table.rowCount; ++i) {
        const ContentTypeRow& row = table.rows[static_cast<std::size_t>(i)];
        const auto length = static_cast<std::size_t>(row.extensionLength);
        // The size test must come first: for a path shorter than the extension the subtraction
        // would wrap around and substr would throw. With "\\a.js" (5 units) and ".js" (3),
        // substr(2) is ".js" and matches, while ".xhtml" (6) is skipped.
        if (text.size() >= length && text.substr(text.size() - length) == row.extension) {
            return row.contentType;
        }
    }
    // Also the answer for an empty path or a name without an extension.
    return kDefaultContentType;
}

}  // namespace fernhollow
