// The program's single request handler and its response writer.
#pragma once

#include <civetweb.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace fernhollow {

// CivetWeb request handler, registered for "/" with the ServerConfig as callback data.
// Runs the post and query hooks, then serves the path from the pack image in memory or,
// without one, leaves it to CivetWeb (0) or sends the file from the site folder. Returns
// a hook's non-zero result, 200, 0, 404 (not in the pack, nothing written), 444 (a write
// reported the connection closed) or 500 (a write failed).
int DispatchRequest(mg_connection* connection, void* config);

// data given: writes a complete 200 response (Content-Type from ContentTypeFor(name)) in
// one write and returns size when it succeeded, else the write's result (0: connection
// closed, negative: error). No data:
// an empty name returns 0; otherwise the file name is handed to mg_send_file and 1 is
// returned. Takes no lock.
std::int32_t SendDataOrFile(mg_connection* connection, const std::u16string& name,
                            const std::uint8_t* data, std::int32_t size);

// Status for a response whose write reported the connection closed (nothing more can be
// sent). CivetWeb records it like any other status, for example in the access log.
inline constexpr int kStatusConnectionClosed = 444;

// The response head: status line, Connection, Content-Length, Content-Type, Cache-Control.
std::string ResponseHead(std::int64_t contentLength, const std::u16string& contentType);

// The head for size bytes of contentType followed by the bytes themselves, the one buffer
// a response is written from. data may be null when size is 0 or less (an empty body).
std::string ResponseWithBody(const std::u16string& contentType, const std::uint8_t* data,
                             std::int32_t size);

// The file system path of siteRoot + path inside the program folder, or "" when path
// climbs out of the site folder (a ".." component). Both separators count.
std::string SiteFilePath(const std::u16string& siteRoot, const std::u16string& path);

// The same below parentFolder (ending with a separator) instead of the program folder.
std::string SiteFilePath(const std::string& parentFolder, const std::u16string& siteRoot,
                         const std::u16string& path);

// Where the dispatcher's writes go (mg_write unless a test replaces it; nullptr restores).
using ResponseWriter = int (*)(mg_connection* connection, const void* data, std::size_t size);
void SetResponseWriter(ResponseWriter writer);

}  // namespace fernhollow
