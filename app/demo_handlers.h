// The application's hooks into the server: a data query, form posts and CivetWeb's
// error pages. All run on CivetWeb worker threads, several at once; none keeps state.
#pragma once

#include <civetweb.h>

#include <cstdint>
#include <string>

#include "server/request_data.h"

namespace fernhollow {

// The demo data: a JSON list of 13 products, 718 bytes of ASCII.
inline constexpr std::int32_t kDemoDataSize = 718;

// queryHandler: answers a request whose last path component is exactly "getdata.php"
// with the demo data, written to a temporary file of its own and sent from there
// (CivetWeb's head). The file is named "datalist_" + value + "-" + a part unique to the
// request + ".json" in the temporary folder, where value is the query field without a
// name ("" when absent or when it holds '\', '/', ':' or ".."). It is created exclusively
// (an existing file or link of that name is never followed or replaced), readable by the
// user only, and deleted after sending. 200 when answered, 0 otherwise.
std::int32_t DemoQueryHandler(mg_connection* connection, RequestData* request);

// Creates fileName exclusively (mode 0600, no link followed, an existing file is left
// alone and the call fails) and writes the 718 bytes of demo data. Non-zero on success,
// 0 when the name is empty or the file cannot be created or written (a partly written
// file is removed).
std::int32_t WriteDemoData(const std::u16string& fileName);

// The demo data as a newly allocated block: 718 bytes and a terminating zero byte. The
// caller releases it with delete[]. Never null.
std::uint8_t* NewDemoDataBlock();

// postHandler: every POST is answered with the elements page. Sets path to
// "/elements.html" and returns 0 so that the dispatcher serves it.
std::int32_t DemoPostHandler(mg_connection* connection, RequestData* request);

// callbacks.http_error: 0 for every status, so CivetWeb sends no error page of its own.
int DemoErrorHandler(mg_connection* connection, int status, const char* message);

}  // namespace fernhollow
