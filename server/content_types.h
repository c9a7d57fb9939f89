// The content types of the responses the program writes itself, by file-name ending.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace fernhollow {

struct ContentTypeRow {
    std::u16string extension;          // ending with its dot, lower case (".html")
    std::int32_t extensionLength = 0;  // characters of extension
    std::u16string contentType;        // media type for the Content-Type header
};

inline constexpr std::int32_t kContentTypeCapacity = 100;

struct ContentTypeTable {
    std::int32_t rowCount = 0;
    std::array<ContentTypeRow, kContentTypeCapacity> rows;
};

// Fills the process's table with its rows. Runs at server start, before any request; a
// table that is filled already is left as it is, so a second start writes nothing.
void BuildContentTypes();

// The process's table (read-only once built).
const ContentTypeTable& ContentTypes();

// The content type of the row whose extension ends path (compared case-sensitively), or
// "application/octet-stream". Never fails; any thread once the table is built.
std::u16string ContentTypeFor(const std::u16string& path);

}  // namespace fernhollow
