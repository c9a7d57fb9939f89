#include "media_types.h"

#include <cctype>
#include <string>
#include <unordered_map>

#include "platform/text.h"
#include "server/media_types_list.h"

namespace fernhollow {
namespace {

struct OwnRow {
    const char* extension;
    const char* type;
    const char* encoding;  // the coding the file's bytes are in; "" for none
};

// Endings the list lacks, and what it says differently from what browsers need.
constexpr OwnRow kOwnRows[] = {
    {"map", "application/json", ""},
    // The list gives .svgz the type of .svg; its bytes are that text in gzip.
    {"svgz", "image/svg+xml", "gzip"},
};

// Text a browser must not read in another encoding.
bool IsText(std::string_view type) {
    return type.substr(0, 5) == "text/" || type == "application/json" ||
           type == "application/manifest+json" || type == "application/xml" ||
           type == "image/svg+xml" || type == "application/xhtml+xml";
}

const std::unordered_map<std::string, MediaType>& Table() {
    static const std::unordered_map<std::string, MediaType> table = [] {
        std::unordered_map<std::string, MediaType> rows;
        const auto add = [&rows](const char* extension, std::string type,
                                 std::string_view encoding) {
            // Compressed bytes are no text in any charset.
            if (IsText(type) && encoding.empty())
                type += "; charset=utf-8";
            // The first row of an ending wins.
            rows.emplace(extension, MediaType{Utf8ToUtf16(type), encoding});
        };
        for (const OwnRow& row : kOwnRows) add(row.extension, row.type, row.encoding);
        for (const MediaTypeRow& row : kMediaTypeList) add(row.extension, row.type, "");
        return rows;
    }();
    return table;
}

MediaType Unknown() {
    return {u"application/octet-stream", ""};
}

}  // namespace

MediaType MediaTypeFor(std::u16string_view path) {
    const std::size_t dot = path.find_last_of(u'.');
    const std::size_t separator = path.find_last_of(u"\\/");
    if (dot == std::u16string_view::npos ||
        (separator != std::u16string_view::npos && separator > dot))
        return Unknown();
    std::string extension;
    for (const char16_t c : path.substr(dot + 1)) {
        if (c > 127)
            return Unknown();
        extension += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const auto found = Table().find(extension);
    return found != Table().end() ? found->second : Unknown();
}

}  // namespace fernhollow
