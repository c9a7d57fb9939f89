// The per-request record handed to the application hooks, and the parsers that fill it.
//
// DispatchRequest owns one RequestData per request, on its own stack; a hook receives a
// pointer that is valid only during its call. Texts are UTF-16; everything CivetWeb
// hands over is UTF-8 and is converted here (invalid bytes become U+FFFD).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

struct mg_connection;
struct mg_request_info;

namespace fernhollow {

// Element of both maps; name equals the element's key.
struct NameValue {
    std::u16string name;
    std::u16string value;
};

// Keys compare exactly (case-sensitive); setting a present key overwrites the element.
using NameValueMap = std::unordered_map<std::u16string, NameValue>;

struct RequestData {
    std::int32_t reserved0 = 0;  // never set
    std::u16string path;         // the cleaned URI, every '/' turned into '\'; hooks may rewrite it
    std::u16string method;       // request_method, "GET", "POST", ...
    std::u16string reserved3;    // never set
    std::u16string reserved4;    // never set
    std::u16string reserved5;    // never set
    std::u16string query;        // UrlDecode of the whole query string; empty without one
    NameValueMap headers;        // one element per header name
    NameValueMap parameters;     // from the POST body and the query string
};

// An application hook: 0 means "not answered, go on"; any other value is the HTTP status
// the dispatcher returns to CivetWeb at once.
using RequestHook = std::int32_t (*)(mg_connection* connection, RequestData* request);

// A POST body larger than this is not parsed (the post handler still runs) and costs no
// more than this to receive.
inline constexpr std::int64_t kMaxPostBodyBytes = 1 << 20;

// Sets request.parameters[name] to (name, value).
void SetNameValue(NameValueMap& map, const std::u16string& name, const std::u16string& value);

// Adds the fields of "name=value&name=value..." to request.parameters. Every field counts,
// empty ones included; a field without '=' has the empty name. Name and value are each
// passed through UrlDecode. Returns 0.
std::int32_t ParseParameters(const std::u16string& text, RequestData& request);

// '+' becomes a blank, "%hh" the byte hh; a '%' without two hex digits after it ends the
// text there. Other characters stand for their UTF-8 bytes. The bytes are read back as
// UTF-8 (invalid sequences become U+FFFD).
std::u16string UrlDecode(const std::u16string& text);

// Fills the headers (the last of one name wins), then path and method.
void FillRequestHead(const mg_request_info& info, RequestData& request);
// Its two halves: path and method; the headers, which only the hooks read.
void FillRequestPath(const mg_request_info& info, RequestData& request);
void FillRequestHeaders(const mg_request_info& info, RequestData& request);

// Whether the request's path held an encoded NUL ("%00"). CivetWeb hands the decoded path
// over as a C string, which such a NUL cuts short: "/index.html%00.txt" arrives as
// "/index.html".
bool PathHadEncodedNul(const mg_request_info& info);

// For a present, non-empty query string: query = UrlDecode(whole text), and the decoded
// text's fields are added by ParseParameters. Null or "" changes nothing.
void FillRequestQuery(const char* queryString, RequestData& request);

// Reads the request body as sent, in bounded pieces (never holding more than has arrived,
// also for a body without a length), with one deadline for the whole body. nullopt when
// it exceeds kMaxPostBodyBytes (a larger declared length is not read at all) or is not
// complete within the request timeout: the connection then closes after the response
// instead of CivetWeb reading the rest. A read that fails gives what had arrived.
std::optional<std::string> ReadRequestBody(mg_connection* connection);

// Reads the request body in bounded pieces (never holding more than has arrived, also
// for a body without a length) and parses it with ParseParameters, then runs
// postHandler when given. Returns the handler's result, or 0 without a handler.
// A body is not parsed when a read failed before anything arrived, when it exceeds
// kMaxPostBodyBytes (a larger declared length is not read at all) or when it is not
// complete within the request timeout (one deadline for the whole body, RequestTimeout);
// in the last two cases the connection closes after the response instead of CivetWeb
// reading the rest.
std::int32_t ReadPostBody(mg_connection* connection, RequestData& request, RequestHook postHandler);

}  // namespace fernhollow
