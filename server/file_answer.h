// The answer for one file of a program of one's own: the maintained content type, an
// entity tag, 304 for a matching If-None-Match, a HEAD without body, and one byte range.
// The head names no Connection: the connection stays open for the next request (HTTP/1.1)
// unless the client or CivetWeb ends it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fernhollow {

// What of the request the answer depends on. Absent headers are nullopt.
struct FileRequest {
    std::string_view method;  // "GET", "HEAD", ...
    std::optional<std::string_view> ifNoneMatch;
    std::optional<std::string_view> range;
    std::optional<std::string_view> ifRange;
};

// The strong entity tag of size bytes whose CRC-32 is crc: "\"<crc as 8 hex digits>-<size>\"".
// The pack is fixed while the program runs, and a rebuilt file changes its CRC-32 or size.
std::string EntityTag(std::uint32_t crc, std::uint64_t size);

struct FileAnswer {
    int status = 200;
    std::string bytes;  // head, and the body where one goes
};

// The answer for data (size bytes, CRC-32 crc) of contentType, found (status 200) or the
// page for a missing path (status 404, which takes neither validators nor ranges).
// extraLines: whole header lines added to the head ("" for none).
FileAnswer AnswerFile(const FileRequest& request, int status, const std::u16string& contentType,
                      const std::uint8_t* data, std::size_t size, std::uint32_t crc,
                      const std::string& extraLines);

}  // namespace fernhollow
