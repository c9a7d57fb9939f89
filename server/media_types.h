// The content types of programs of one's own: Debian's maintained list (/etc/mime.types
// of the media-types package, read when the build is configured), with charset=utf-8 on
// text, and a few endings the list lacks. The demo programs keep their fixed table
// (content_types.h).
#pragma once

#include <string>
#include <string_view>

namespace fernhollow {

// A file's content type, and the coding its bytes are already in where its ending says
// so (".svgz": gzip): the answer names that coding and never adds one of its own.
struct MediaType {
    std::u16string type;
    std::string_view encoding;  // "" for none
};

// The type for the path's file-name ending, compared without case ("/app/main.MJS" ->
// "text/javascript; charset=utf-8"); "application/octet-stream" for an unknown one.
// Any thread.
MediaType MediaTypeFor(std::u16string_view path);

}  // namespace fernhollow
