// The dispatcher's helpers, for the server library, its tests and benchmarks (not
// installed): the response bytes and the site-folder paths.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "server/dispatcher.h"

namespace fernhollow {

// The response head: status line ("HTTP/1.1 " + status), Connection, Content-Length,
// Content-Type, Cache-Control, then extraLines (whole header lines, each ended by CR LF;
// "" for none).
std::string ResponseHead(std::int64_t contentLength, const std::u16string& contentType,
                         const std::string& extraLines = "", std::string_view status = "200 OK");

// The head for size bytes of contentType followed by the bytes themselves, the one buffer
// a response is written from. data may be null when size is 0 or less (an empty body).
std::string ResponseWithBody(const std::u16string& contentType, const std::uint8_t* data,
                             std::int32_t size, const std::string& extraLines = "",
                             std::string_view status = "200 OK");

// A refusal of the request as a whole: 400, 421 or 403 with an empty body, closing the
// connection; extraLines (whole header lines) after the fixed ones.
std::string RefusalResponse(int status, const std::string& extraLines = "");

// The file system path of siteRoot + path inside the program folder, or "" when path
// climbs out of the site folder (a ".." component). Both separators count.
std::string SiteFilePath(const std::u16string& siteRoot, const std::u16string& path);

// The same below parentFolder (ending with a separator) instead of the program folder.
std::string SiteFilePath(const std::string& parentFolder, const std::u16string& siteRoot,
                         const std::u16string& path);

}  // namespace fernhollow
