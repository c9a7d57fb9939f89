// The answer for one file of a program of one's own: the maintained content type, an
// entity tag, 304 for a matching If-None-Match (412 for a method other than GET and HEAD),
// a HEAD without body, one byte range of a GET or HEAD, and the stored deflate data as
// gzip for a client that takes it.
// The head names no Connection: the connection stays open for the next request (HTTP/1.1)
// unless the client or CivetWeb ends it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "media_types.h"

namespace fernhollow {

// What of the request the answer depends on. Absent headers are nullopt.
struct FileRequest {
    std::string_view method;                      // "GET", "HEAD", ...
    std::optional<std::string_view> ifNoneMatch;  // every line of it, as one list
    std::optional<std::string_view> range;
    std::optional<std::string_view> ifRange;
    std::optional<std::string_view> acceptEncoding;
};

// Whether an Accept-Encoding list takes gzip: named (or x-gzip) with a q above 0, or not
// named and "*" with a q above 0. identity is always available as the fallback.
bool AcceptsGzip(std::string_view acceptEncoding);

// The gzip form of a file: its stored deflate data framed as one gzip member.
struct GzipForm {
    bool exists = false;     // there is one: every answer of the file names Vary
    bool usable = false;     // it may be sent now
    std::uint64_t size = 0;  // the member's byte length
};

// The strong entity tag of size bytes whose CRC-32 is crc: "\"<crc as 8 hex digits>-<size>\"".
// The pack is fixed while the program runs, and a rebuilt file changes its CRC-32 or size.
std::string EntityTag(std::uint32_t crc, std::uint64_t size);

// The entity tag of a file's gzip form: the identity tag with "-gz" inside the quotes.
std::string GzipEntityTag(std::uint32_t crc, std::uint64_t size);

// An answer to write: its head, then either the gzip member or the identity bytes
// [first, first + length) (length 0: no body).
struct FilePlan {
    int status = 200;
    std::string head;
    bool gzip = false;
    std::uint64_t first = 0;
    std::uint64_t length = 0;
};

// The plan for a file of size bytes (CRC-32 crc) of type, found (status 200) or the page
// for a missing path (404: no validators, ranges nor gzip). The gzip form goes to a whole
// 200 answer (no Range asked) when usable and accepted, unless the file is in a coding of
// its own already (type.encoding, which its answers name); a range, a 304 or a 416 of a
// file that has one names Vary: Accept-Encoding as well. A method other than GET and HEAD
// gets the whole file, whatever Range says. maxAgeSeconds: how long a found file other
// than a page may be reused unasked (CacheControlLine; 0: no-cache).
FilePlan PlanFileAnswer(const FileRequest& request, int status, const MediaType& type,
                        std::uint64_t size, std::uint32_t crc, const GzipForm& gzip,
                        std::uint32_t maxAgeSeconds, const std::string& extraLines);

struct FileAnswer {
    int status = 200;
    std::string bytes;  // head, and the body where one goes
};

// The answer for data (size bytes, CRC-32 crc) of type, found (status 200) or the page
// for a missing path (status 404, which takes neither validators nor ranges). Always
// Cache-Control: no-cache: the bytes are a folder's file, which may change at any time.
// extraLines: whole header lines added to the head ("" for none).
FileAnswer AnswerFile(const FileRequest& request, int status, const MediaType& type,
                      const std::uint8_t* data, std::size_t size, std::uint32_t crc,
                      const std::string& extraLines);

}  // namespace fernhollow
