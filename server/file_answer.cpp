#include "server/file_answer.h"

#include <array>
#include <cctype>
#include <charconv>

#include "platform/text.h"

namespace fernhollow {
namespace {

// A whole number of digits only; nullopt for anything else (a sign, blanks, nothing).
std::optional<std::uint64_t> Number(std::string_view text) {
    std::uint64_t value = 0;
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front())))
        return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Whether an If-None-Match list names tag (or is "*"); weak tags compare by their value.
bool Matches(std::string_view list, const std::string& tag) {
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        std::string_view item = Trim(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        if (item == "*")
            return true;
        if (item.substr(0, 2) == "W/")
            item.remove_prefix(2);
        if (item == tag)
            return true;
    }
    return false;
}

enum class RangeKind { Whole, Part, Unsatisfiable };

// One range of "bytes=a-b", "bytes=a-" or "bytes=-n" over size bytes. Several ranges, or
// a header this cannot read, take the whole entry (a server may always answer so).
RangeKind ReadRange(std::string_view header, std::uint64_t size, std::uint64_t& first,
                    std::uint64_t& last) {
    header = Trim(header);
    if (header.substr(0, 6) != "bytes=" || header.find(',') != std::string_view::npos)
        return RangeKind::Whole;
    const std::string_view bounds = Trim(header.substr(6));
    const std::size_t dash = bounds.find('-');
    if (dash == std::string_view::npos)
        return RangeKind::Whole;
    const std::string_view from = Trim(bounds.substr(0, dash));
    const std::string_view to = Trim(bounds.substr(dash + 1));
    if (from.empty()) {  // the last n bytes
        const std::optional<std::uint64_t> n = Number(to);
        if (!n)
            return RangeKind::Whole;
        if (*n == 0 || size == 0)
            return RangeKind::Unsatisfiable;
        first = *n >= size ? 0 : size - *n;
        last = size - 1;
        return RangeKind::Part;
    }
    const std::optional<std::uint64_t> a = Number(from);
    const std::optional<std::uint64_t> b =
        to.empty() ? std::optional<std::uint64_t>(UINT64_MAX) : Number(to);
    if (!a || !b || *b < *a)
        return RangeKind::Whole;
    if (*a >= size)
        return RangeKind::Unsatisfiable;
    first = *a;
    last = *b >= size ? size - 1 : *b;
    return RangeKind::Part;
}

std::string StatusLine(int status) {
    switch (status) {
        case 206:
            return "HTTP/1.1 206 Partial Content\r\n";
        case 304:
            return "HTTP/1.1 304 Not Modified\r\n";
        case 404:
            return "HTTP/1.1 404 Not Found\r\n";
        case 416:
            return "HTTP/1.1 416 Range Not Satisfiable\r\n";
        default:
            return "HTTP/1.1 200 OK\r\n";
    }
}

}  // namespace

std::string EntityTag(std::uint32_t crc, std::uint64_t size) {
    std::array<char, 9> hex{};
    constexpr char kDigits[] = "0123456789abcdef";
    for (int i = 7; i >= 0; --i, crc >>= 4) hex[static_cast<std::size_t>(i)] = kDigits[crc & 15u];
    return "\"" + std::string(hex.data(), 8) + "-" + std::to_string(size) + "\"";
}

FileAnswer AnswerFile(const FileRequest& request, int status, const std::u16string& contentType,
                      const std::uint8_t* data, std::size_t size, std::uint32_t crc,
                      const std::string& extraLines) {
    FileAnswer answer;
    answer.status = status;
    const bool head = request.method == "HEAD";
    const std::string type = "Content-Type: " + Utf16ToUtf8(contentType) + "\r\n";
    // The revisit asks again (no-cache) and gets a bodiless 304 while the file is the same.
    std::string validators;
    std::uint64_t first = 0;
    std::uint64_t last = size == 0 ? 0 : size - 1;
    RangeKind range = RangeKind::Whole;
    if (status == 200) {
        const std::string tag = EntityTag(crc, size);
        validators = "Cache-Control: no-cache\r\nETag: " + tag + "\r\nAccept-Ranges: bytes\r\n";
        if (request.ifNoneMatch && Matches(*request.ifNoneMatch, tag)) {
            answer.status = 304;
            answer.bytes = StatusLine(304) + "Cache-Control: no-cache\r\nETag: " + tag + "\r\n" +
                           extraLines + "\r\n";
            return answer;
        }
        if (request.range && (!request.ifRange || Trim(*request.ifRange) == tag))
            range = ReadRange(*request.range, size, first, last);
    } else {
        validators = "Cache-Control: no-cache\r\n";
    }
    if (range == RangeKind::Unsatisfiable) {
        answer.status = 416;
        answer.bytes = StatusLine(416) + "Content-Range: bytes */" + std::to_string(size) +
                       "\r\nContent-Length: 0\r\n" + validators + extraLines + "\r\n";
        return answer;
    }
    const std::uint64_t length = range == RangeKind::Part ? last - first + 1 : size;
    std::string bytes = StatusLine(range == RangeKind::Part ? 206 : status);
    bytes += "Content-Length: " + std::to_string(length) + "\r\n" + type + validators;
    if (range == RangeKind::Part) {
        answer.status = 206;
        bytes += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) +
                 "/" + std::to_string(size) + "\r\n";
    }
    bytes += extraLines;
    bytes += "\r\n";
    if (!head && length > 0)
        bytes.append(reinterpret_cast<const char*>(data) + first, static_cast<std::size_t>(length));
    answer.bytes = std::move(bytes);
    return answer;
}

}  // namespace fernhollow
