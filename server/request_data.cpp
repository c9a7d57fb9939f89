#include "server/request_data.h"

#include <civetweb.h>
#include <civetweb_ext.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "platform/path_text.h"
#include "platform/text.h"
#include "read_deadline.h"

namespace fernhollow {
namespace {

// More than CivetWeb's whole request head can hold: a stretch longer than this is not a
// request line's path.
constexpr std::ptrdiff_t kMaxRequestLineBytes = 1 << 16;

int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    return -1;
}

// Bytes read in one mg_read call while a body is collected.
constexpr int kBodyPieceBytes = 16 * 1024;

}  // namespace

void SetNameValue(NameValueMap& map, const std::u16string& name, const std::u16string& value) {
    NameValue& element = map[name];
    element.name = name;
    element.value = value;
}

std::u16string UrlDecode(const std::u16string& text) {
    std::string bytes;
    bytes.reserve(text.size());
    const std::size_t length = text.size();
    std::size_t i = 0;
    while (i < length) {
        const char16_t c = text[i];
        if (c == u'+') {
            bytes.push_back(' ');
            ++i;
        } else if (c == u'%') {
            const int high = i + 1 < length ? HexDigit(text[i + 1]) : -1;
            const int low = i + 2 < length ? HexDigit(text[i + 2]) : -1;
            if (high < 0 || low < 0)
                break;  // a broken escape ends the text
            bytes.push_back(static_cast<char>(high * 16 + low));
            i += 3;
        } else if (c < 0x80) {
            bytes.push_back(static_cast<char>(c));
            ++i;
        } else {
            // A run of non-ASCII characters goes out as its UTF-8 bytes, so text that was
            // sent unescaped survives the round trip.
            std::size_t end = i + 1;
            while (end < length && text[end] >= 0x80) ++end;
            bytes += Utf16ToUtf8(std::u16string_view(text).substr(i, end - i));
            i = end;
        }
    }
    return Utf8ToUtf16(bytes);
}

std::int32_t ParseParameters(const std::u16string& text, RequestData& request) {
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find(u'&', start);
        if (end == std::u16string::npos)
            end = text.size();
        const std::u16string_view field = std::u16string_view(text).substr(start, end - start);
        const std::size_t equals = field.find(u'=');
        if (equals == std::u16string_view::npos) {
            SetNameValue(request.parameters, std::u16string(), UrlDecode(std::u16string(field)));
        } else {
            SetNameValue(request.parameters, UrlDecode(std::u16string(field.substr(0, equals))),
                         UrlDecode(std::u16string(field.substr(equals + 1))));
        }
        if (end == text.size())
            break;
        start = end + 1;
    }
    return 0;
}

void FillRequestHead(const mg_request_info& info, RequestData& request) {
    FillRequestHeaders(info, request);
    FillRequestPath(info, request);
}

void FillRequestHeaders(const mg_request_info& info, RequestData& request) {
    const int count = info.num_headers < 0 ? 0 : info.num_headers;
    for (int i = 0; i < count && i < MG_MAX_HEADERS; ++i) {
        const mg_header& header = info.http_headers[i];
        if (header.name == nullptr)
            continue;
        SetNameValue(request.headers, Utf8ToUtf16(header.name),
                     Utf8ToUtf16(header.value != nullptr ? header.value : ""));
    }
}

void FillRequestPath(const mg_request_info& info, RequestData& request) {
    // CivetWeb 1.15 keeps request_uri as sent (only URL-decoded); local_uri is the same
    // text with "." and ".." segments removed. It is null for a request that does not
    // address this server, which then keeps the text as sent.
    const char* uri = info.local_uri != nullptr ? info.local_uri : info.request_uri;
    request.path = WithBackslashes(Utf8ToUtf16(uri != nullptr ? uri : ""));
    request.method = Utf8ToUtf16(info.request_method != nullptr ? info.request_method : "");
}

bool PathHadEncodedNul(const mg_request_info& info) {
    // CivetWeb 1.15 decodes the path in place inside the request line it has read. The
    // request line's path had no NUL; after decoding, the bytes from the path's start up
    // to its original end are the decoded path, one terminating NUL, and the untouched
    // last two bytes of every escape. So up to the last non-NUL byte of that stretch there
    // is exactly one NUL when some escape was decoded, none without, and more only when an
    // escape decoded to NUL. The original end is where the query string's '?' was, else
    // the version ("HTTP/1.1") after the blanks that CivetWeb turned into NULs.
    const char* start = info.local_uri_raw != nullptr ? info.local_uri_raw : info.request_uri;
    const char* end = info.query_string != nullptr   ? info.query_string - 1
                      : info.http_version != nullptr ? info.http_version - 5
                                                     : nullptr;
    if (start == nullptr || end == nullptr || end <= start || end - start > kMaxRequestLineBytes)
        return false;
    const std::string_view stretch(start, static_cast<std::size_t>(end - start));
    const std::size_t last = stretch.find_last_not_of('\0');
    if (last == std::string_view::npos)
        return false;
    const std::string_view decoded = stretch.substr(0, last);
    return std::count(decoded.begin(), decoded.end(), '\0') > 1;
}

void FillRequestQuery(const char* queryString, RequestData& request) {
    if (queryString == nullptr || queryString[0] == '\0')
        return;
    request.query = UrlDecode(Utf8ToUtf16(queryString));
    ParseParameters(request.query, request);
}

std::optional<std::string> ReadRequestBody(mg_connection* connection) {
    const mg_request_info* info = mg_get_request_info(connection);
    const long long declared = info != nullptr ? info->content_length : 0;
    if (declared > kMaxPostBodyBytes) {
        // Not read at all, and not left for CivetWeb to read and discard either: the
        // connection closes after the response, so the body costs nothing.
        fernhollow_close_after_request(connection);
        return std::nullopt;
    }
    std::string body;
    if (declared == 0)
        return body;
    // A declared length, or -1 for none given (chunked or until close), which is read the
    // same bounded way. The whole body has one deadline.
    bool complete = true;
    {
        const ReadDeadline deadline(connection, RequestTimeout(connection));
        char piece[kBodyPieceBytes];
        while (declared < 0 || static_cast<long long>(body.size()) < declared) {
            int want = kBodyPieceBytes;
            if (declared > 0) {
                const long long left = declared - static_cast<long long>(body.size());
                if (left < want)
                    want = static_cast<int>(left);
            }
            const int got = mg_read(connection, piece, static_cast<std::size_t>(want));
            if (got <= 0)
                break;  // closed, failed or past the deadline: keep what has arrived
            if (static_cast<long long>(body.size()) + got > kMaxPostBodyBytes) {
                complete = false;
                break;
            }
            body.append(piece, static_cast<std::size_t>(got));
        }
        if (deadline.Expired())
            complete = false;
    }
    if (!complete) {
        // Too large or too slow: what is left is never read.
        fernhollow_close_after_request(connection);
        return std::nullopt;
    }
    return body;
}

std::int32_t ReadPostBody(mg_connection* connection, RequestData& request,
                          RequestHook postHandler) {
    std::optional<std::string> body = ReadRequestBody(connection);
    if (body && !body->empty()) {
        // The text ends at the first zero byte, as a C string would.
        const std::size_t zero = body->find('\0');
        if (zero != std::string::npos)
            body->resize(zero);
        ParseParameters(Utf8ToUtf16(*body), request);
    }
    return postHandler != nullptr ? postHandler(connection, &request) : 0;
}

}  // namespace fernhollow
