#include "file_answer.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

#include "answer_policy.h"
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
        if (*n == 0)
            return RangeKind::Unsatisfiable;
        if (size == 0)  // satisfiable, with no byte to send: the (empty) whole file
            return RangeKind::Whole;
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

bool SameNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Whether the parameters after a coding ("q=0.5", " q=0") leave it a q above 0. A q
// with no digit from 1 to 9 counts as 0 (q=0.000, and an unreadable q=abc too); a q
// without a value ("q=") is passed over, as if there were none.
bool QualityAboveZero(std::string_view parameters) {
    while (!parameters.empty()) {
        const std::size_t semicolon = parameters.find(';');
        const std::string_view parameter = Trim(parameters.substr(0, semicolon));
        parameters = semicolon == std::string_view::npos ? std::string_view()
                                                         : parameters.substr(semicolon + 1);
        if (parameter.size() < 2 || (parameter[0] != 'q' && parameter[0] != 'Q'))
            continue;
        const std::string_view value = Trim(Trim(parameter.substr(1)).substr(1));
        if (Trim(parameter.substr(1)).substr(0, 1) != "=" || value.empty())
            continue;
        // 0, 0., 0.0, 0.000: zero; any other digit makes it above zero.
        return value.find_first_of("123456789") != std::string_view::npos;
    }
    return true;
}

std::string StatusLine(int status) {
    switch (status) {
        case 206:
            return "HTTP/1.1 206 Partial Content\r\n";
        case 304:
            return "HTTP/1.1 304 Not Modified\r\n";
        case 404:
            return "HTTP/1.1 404 Not Found\r\n";
        case 412:
            return "HTTP/1.1 412 Precondition Failed\r\n";
        case 416:
            return "HTTP/1.1 416 Range Not Satisfiable\r\n";
        default:
            return "HTTP/1.1 200 OK\r\n";
    }
}

// The answer when If-None-Match names the file: a GET or HEAD gets 304 with validators
// (the client has the file), another method 412 (its condition failed).
FilePlan MatchedPlan(bool read, const std::string& validators, const std::string& extraLines) {
    FilePlan plan;
    plan.status = read ? 304 : 412;
    plan.head = StatusLine(plan.status) + (read ? validators : "Content-Length: 0\r\n") +
                extraLines + "\r\n";
    return plan;
}

}  // namespace

std::string EntityTag(std::uint32_t crc, std::uint64_t size) {
    std::array<char, 9> hex{};
    constexpr char kDigits[] = "0123456789abcdef";
    for (int i = 7; i >= 0; --i, crc >>= 4) hex[static_cast<std::size_t>(i)] = kDigits[crc & 15u];
    return "\"" + std::string(hex.data(), 8) + "-" + std::to_string(size) + "\"";
}

std::string GzipEntityTag(std::uint32_t crc, std::uint64_t size) {
    std::string tag = EntityTag(crc, size);
    tag.insert(tag.size() - 1, "-gz");
    return tag;
}

bool AcceptsGzip(std::string_view acceptEncoding) {
    std::optional<bool> gzip;
    std::optional<bool> any;
    while (!acceptEncoding.empty()) {
        const std::size_t comma = acceptEncoding.find(',');
        const std::string_view item = Trim(acceptEncoding.substr(0, comma));
        acceptEncoding =
            comma == std::string_view::npos ? std::string_view() : acceptEncoding.substr(comma + 1);
        const std::size_t semicolon = item.find(';');
        const std::string_view coding = Trim(item.substr(0, semicolon));
        if (coding.empty())
            continue;
        const bool wanted =
            semicolon == std::string_view::npos || QualityAboveZero(item.substr(semicolon + 1));
        if (SameNoCase(coding, "gzip") || SameNoCase(coding, "x-gzip"))
            gzip = gzip.value_or(false) || wanted;
        else if (coding == "*")
            any = any.value_or(false) || wanted;
    }
    return gzip ? *gzip : any.value_or(false);
}

FilePlan PlanFileAnswer(const FileRequest& request, int status, const MediaType& type,
                        std::uint64_t size, std::uint32_t crc, const GzipForm& gzip,
                        std::uint32_t maxAgeSeconds, const std::string& extraLines) {
    FilePlan plan;
    plan.status = status;
    const bool head = request.method == "HEAD";
    // Only a GET, or its head, reads the file: another method takes no range, and a
    // matching If-None-Match stops it with 412 where a read gets 304.
    const bool read = head || request.method == "GET";
    const bool ranged = read && request.range.has_value();
    // A file in a coding of its own (.svgz) goes as stored, never in a second gzip.
    const bool gzipForm = status == 200 && gzip.exists && type.encoding.empty();
    // Only a whole answer goes compressed: a range is of the identity bytes.
    plan.gzip = gzipForm && gzip.usable && !ranged && request.acceptEncoding &&
                AcceptsGzip(*request.acceptEncoding);
    const std::string vary = gzipForm ? "Vary: Accept-Encoding\r\n" : "";
    // A page's revisit asks again (no-cache) and gets a bodiless 304 while the file is the
    // same; other files may be reused for maxAgeSeconds (answer_policy.h).
    const std::string cacheControl = CacheControlLine(type.type, maxAgeSeconds);
    std::string validators = "Cache-Control: no-cache\r\n";  // the page for a missing path
    std::uint64_t first = 0;
    std::uint64_t last = size == 0 ? 0 : size - 1;
    RangeKind range = RangeKind::Whole;
    if (status == 200) {
        const std::string tag = plan.gzip ? GzipEntityTag(crc, size) : EntityTag(crc, size);
        validators = cacheControl + "ETag: " + tag + "\r\nAccept-Ranges: bytes\r\n" + vary;
        if (request.ifNoneMatch && Matches(*request.ifNoneMatch, tag))
            return MatchedPlan(read, cacheControl + "ETag: " + tag + "\r\n" + vary, extraLines);
        if (ranged && (!request.ifRange || Trim(*request.ifRange) == tag))
            range = ReadRange(*request.range, size, first, last);
    }
    if (range == RangeKind::Unsatisfiable) {
        plan.status = 416;
        plan.head = StatusLine(416) + "Content-Range: bytes */" + std::to_string(size) +
                    "\r\nContent-Length: 0\r\n" + validators + extraLines + "\r\n";
        return plan;
    }
    const std::uint64_t length = plan.gzip                  ? gzip.size
                                 : range == RangeKind::Part ? last - first + 1
                                                            : size;
    const std::string_view encoding = plan.gzip ? std::string_view("gzip") : type.encoding;
    std::string bytes = StatusLine(range == RangeKind::Part ? 206 : status);
    bytes += "Content-Length: " + std::to_string(length) + "\r\n" +
             "Content-Type: " + Utf16ToUtf8(type.type) + "\r\n";
    if (!encoding.empty())
        bytes += "Content-Encoding: " + std::string(encoding) + "\r\n";
    bytes += validators;
    if (range == RangeKind::Part) {
        plan.status = 206;
        bytes += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) +
                 "/" + std::to_string(size) + "\r\n";
    }
    bytes += extraLines;
    bytes += "\r\n";
    plan.head = std::move(bytes);
    plan.first = first;
    plan.length = head ? 0 : length;
    return plan;
}

FileAnswer AnswerFile(const FileRequest& request, int status, const MediaType& type,
                      const std::uint8_t* data, std::size_t size, std::uint32_t crc,
                      const std::string& extraLines) {
    FilePlan plan = PlanFileAnswer(request, status, type, size, crc, GzipForm{}, 0, extraLines);
    FileAnswer answer;
    answer.status = plan.status;
    answer.bytes = std::move(plan.head);
    if (plan.length > 0)
        answer.bytes.append(reinterpret_cast<const char*>(data) + plan.first,
                            static_cast<std::size_t>(plan.length));
    return answer;
}

}  // namespace fernhollow
