#include "media_types.h"

#include <cctype>
#include <string>
#include <unordered_map>

#include "platform/text.h"
#include "server/media_types_list.h"

namespace fernhollow {
namespace {

// Endings the list lacks, and what it says differently from what browsers need.
constexpr MediaTypeRow kOwnRows[] = {
    {"map", "application/json"},
};

// Text a browser must not read in another encoding.
bool IsText(std::string_view type) {
    return type.substr(0, 5) == "text/" || type == "application/json" ||
           type == "application/manifest+json" || type == "application/xml" ||
           type == "image/svg+xml" || type == "application/xhtml+xml";
}

const std::unordered_map<std::string, std::u16string>& Table() {
    static const std::unordered_map<std::string, std::u16string> table = [] {
        std::unordered_map<std::string, std::u16string> rows;
        const auto add = [&rows](const MediaTypeRow& row) {
            std::string type(row.type);
            if (IsText(type))
                type += "; charset=utf-8";
            rows.emplace(row.extension, Utf8ToUtf16(type));  // the first row of an ending wins
        };
        for (const MediaTypeRow& row : kOwnRows) add(row);
        for (const MediaTypeRow& row : kMediaTypeList) add(row);
        return rows;
    }();
    return table;
}

}  // namespace

std::u16string MediaTypeFor(std::u16string_view path) {
    const std::size_t dot = path.find_last_of(u'.');
    const std::size_t separator = path.find_last_of(u"\\/");
    if (dot == std::u16string_view::npos ||
        (separator != std::u16string_view::npos && separator > dot))
        return u"application/octet-stream";
    std::string extension;
    for (const char16_t c : path.substr(dot + 1)) {
        if (c > 127)
            return u"application/octet-stream";
        extension += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const auto found = Table().find(extension);
    return found != Table().end() ? found->second : u"application/octet-stream";
}

}  // namespace fernhollow
