// MediaTypeFor: the type a browser needs for each ending a site uses, whether the row comes
// from the maintained list read at configure time or from our own.
#include "server/media_types.h"

#include <gtest/gtest.h>

#include "platform/text.h"

namespace fernhollow {
namespace {

TEST(MediaTypes, WhatABrowserNeedsForEachEnding) {
    const struct {
        const char16_t* path;
        const char16_t* type;
        std::string_view encoding;
    } cases[] = {
        // A module script and a script take only a JavaScript type; text/javascript is it.
        {u"\\app\\main.mjs", u"text/javascript; charset=utf-8", ""},
        {u"\\app\\main.js", u"text/javascript; charset=utf-8", ""},
        {u"\\APP\\MAIN.MJS", u"text/javascript; charset=utf-8", ""},  // endings without case
        // Streaming compilation takes only this type.
        {u"\\app\\engine.wasm", u"application/wasm", ""},
        {u"\\app\\main.js.map", u"application/json; charset=utf-8", ""},
        {u"\\site.webmanifest", u"application/manifest+json; charset=utf-8", ""},
        {u"\\data\\notes.json", u"application/json; charset=utf-8", ""},
        {u"\\index.html", u"text/html; charset=utf-8", ""},
        {u"\\css\\main.css", u"text/css; charset=utf-8", ""},
        {u"\\notes.txt", u"text/plain; charset=utf-8", ""},
        {u"\\README.md", u"text/markdown; charset=utf-8", ""},
        {u"\\img\\fern.svg", u"image/svg+xml; charset=utf-8", ""},
        // SVG in gzip: the bytes are no text, and the answer must name their coding.
        {u"\\img\\fern.svgz", u"image/svg+xml", "gzip"},
        {u"\\img\\a.webp", u"image/webp", ""},
        {u"\\img\\a.avif", u"image/avif", ""},
        {u"\\media\\a.opus", u"audio/ogg", ""},
        {u"\\media\\a.m4a", u"audio/mp4", ""},
        {u"\\media\\a.flac", u"audio/flac", ""},
        // Fonts by their registered names.
        {u"\\fonts\\a.woff2", u"font/woff2", ""},
        {u"\\fonts\\a.woff", u"font/woff", ""},
        {u"\\fonts\\a.ttf", u"font/ttf", ""},
        {u"\\fonts\\a.otf", u"font/otf", ""},
        {u"\\a.fernhollow-unknown", u"application/octet-stream", ""},
        {u"\\v1.2\\readme", u"application/octet-stream", ""},  // the dot is the folder's
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.path));
        const MediaType media = MediaTypeFor(c.path);
        EXPECT_EQ(Utf16ToUtf8(media.type), Utf16ToUtf8(c.type));
        EXPECT_EQ(media.encoding, c.encoding);
    }
}

}  // namespace
}  // namespace fernhollow
