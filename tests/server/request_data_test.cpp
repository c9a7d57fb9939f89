// Filling RequestData: headers, path and method from CivetWeb's request information, and
// the query text with its parameters (decoded once as a whole, then once per part).
#include "server/request_data.h"

#include <civetweb.h>
#include <gtest/gtest.h>

#include <map>

#include "platform/text.h"

namespace fernhollow {
namespace {

using Pairs = std::map<std::u16string, std::u16string>;

// Flattens the parameters into plain name and value pairs that a table row can be compared with.
// On the way it checks that each map key equals the name held in its element; a mismatch is
// reported but does not stop the walk.
Pairs ParametersOf(const RequestData& request) {
    Pairs pairs;
    for (const auto& [key, element] : request.parameters) {
        EXPECT_EQ(key, element.name);
        pairs[key] = element.value;
    }
    return pairs;
}

// The expected parameters are a map, so a repeated name has one entry, the last value: "a=1&a=2"
// leaves a=2.
struct QueryCase {
    const char* queryString;
    const char16_t* query;  // expected query field
    Pairs parameters;
};

TEST(RequestData, QueryFillingTable) {
    // Rows with escapes show both decodings. "x=%2526" becomes the query "x=%26", and decoding
    // that part again gives "&". "a=%26b" becomes "a=&b" before the split, so it yields two
    // parameters. A broken escape drops all text after it: "p=%zz&q=1" keeps only "p=", and q
    // never appears.
    const QueryCase cases[] = {
        {"a=1&b=2", u"a=1&b=2", {{u"a", u"1"}, {u"b", u"2"}}},
        {"a=1&a=2", u"a=1&a=2", {{u"a", u"2"}}},
        {"printers", u"printers", {{u"", u"printers"}}},
        {"a=", u"a=", {{u"a", u""}}},
        {"=x", u"=x", {{u"", u"x"}}},
        {"a=b=c", u"a=b=c", {{u"a", u"b=c"}}},
        {"a=1&", u"a=1&", {{u"a", u"1"}, {u"", u""}}},
        {"&", u"&", {{u"", u""}}},
        {"q=hello+world%21", u"q=hello world!", {{u"q", u"hello world!"}}},
        {"x=%2526", u"x=%26", {{u"x", u"&"}}},
        {"a=%26b", u"a=&b", {{u"a", u""}, {u"", u"b"}}},
        {"x=%2B", u"x=+", {{u"x", u" "}}},
        {"p=100%", u"p=100", {{u"p", u"100"}}},
        {"p=%zz&q=1", u"p=", {{u"p", u""}}},
        {"n=J%C3%B6rg", u"n=J\u00f6rg", {{u"n", u"J\u00f6rg"}}},
        {"n=%c3%b6", u"n=\u00f6", {{u"n", u"\u00f6"}}},
        {"bad=%FF", u"bad=\ufffd", {{u"bad", u"\ufffd"}}},
        {"A=1&a=2", u"A=1&a=2", {{u"A", u"1"}, {u"a", u"2"}}},
        {"", u"", {}},
    };
    for (const QueryCase& row : cases) {
        SCOPED_TRACE(row.queryString);
        RequestData request;
        FillRequestQuery(row.queryString, request);
        EXPECT_EQ(request.query, row.query);
        EXPECT_EQ(ParametersOf(request), row.parameters);
    }
    // A null query string gives the same result as an empty one: no text and no parameters.
    RequestData none;
    FillRequestQuery(nullptr, none);
    EXPECT_TRUE(none.query.empty());
    EXPECT_TRUE(none.parameters.empty());
}

TEST(RequestData, UrlDecodeTable) {
    // The row with %00 gives its expected length, 2, since a string built from the bare literal
    // would end at the NUL.
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"", u""},
        {u"plain", u"plain"},
        {u"a+b", u"a b"},
        {u"%41%62", u"Ab"},
        {u"%4", u""},       // broken escape at the end drops it
        {u"ab%4g", u"ab"},  // and one in the middle drops the rest
        {u"%", u""},
        {u"%2", u""},
        {u"%00x", std::u16string(u"\0x", 2)},
        {u"\u00f6\u4e2d", u"\u00f6\u4e2d"},  // unescaped text survives
        {u"\U0001F600", u"\U0001F600"},      // a surrogate pair too
        {u"%E4%B8%AD", u"\u4e2d"},
        {u"%E4%B8", u"\ufffd"},  // a cut sequence
    };
    for (const auto& [text, decoded] : cases) {
        EXPECT_EQ(UrlDecode(text), decoded) << Utf16ToUtf8(text);
    }
}

TEST(RequestData, ParseParametersDecodesEachPartOnce) {
    RequestData request;
    // Called directly, the text has not been decoded as a whole, so "%2526" ends as "%26" here and
    // not as "&".
    ParseParameters(u"x=%2526&name=J%C3%B6rg&ok", request);
    EXPECT_EQ(ParametersOf(request),
              (Pairs{{u"x", u"%26"}, {u"name", u"J\u00f6rg"}, {u"", u"ok"}}));
    // Empty text still counts as one part, with empty name and value, whereas FillRequestQuery
    // adds no parameter for an empty query.
    RequestData empty;
    ParseParameters(u"", empty);
    EXPECT_EQ(ParametersOf(empty), (Pairs{{u"", u""}}));
}

TEST(RequestData, HeadFilling) {
    mg_request_info info{};
    info.request_method = "GET";
    info.request_uri = "/assets/x/../css/main.css";  // as sent
    info.local_uri = "/assets/css/main.css";         // cleaned by CivetWeb
    info.num_headers = 4;
    info.http_headers[0] = {"X-A", "1"};
    info.http_headers[1] = {"x-a", "2"};
    info.http_headers[2] = {"Host", "first"};
    info.http_headers[3] = {"Host", "\xc3\xa9t\xff"};
    RequestData request;
    FillRequestHead(info, request);
    EXPECT_EQ(request.path, u"\\assets\\css\\main.css");
    EXPECT_EQ(request.method, u"GET");
    // Four header lines make three entries: X-A and x-a differ by case and stay apart, while the
    // second Host replaces the first. A wrong count ends the test here, before the lookups with
    // at(), which throw for a missing key.
    ASSERT_EQ(request.headers.size(), 3u);
    EXPECT_EQ(request.headers.at(u"X-A").value, u"1");
    EXPECT_EQ(request.headers.at(u"x-a").value, u"2");
    EXPECT_EQ(request.headers.at(u"Host").name, u"Host");
    EXPECT_EQ(request.headers.at(u"Host").value, u"\u00e9t\ufffd");
    EXPECT_EQ(request.reserved0, 0);
    EXPECT_TRUE(request.query.empty());

    info.request_uri = "http://elsewhere/";
    info.local_uri = nullptr;  // not addressed to this server: the text as sent
    // The four headers are still in the array; the count alone keeps them out.
    info.num_headers = 0;
    RequestData root;
    FillRequestHead(info, root);
    EXPECT_EQ(root.path, u"http:\\\\elsewhere\\");
    EXPECT_TRUE(root.headers.empty());
}

}  // namespace
}  // namespace fernhollow
