// The program's single request handler and its response writer, as programs' hooks use
// them (installed); the helpers behind them are in dispatcher_internal.h.
#pragma once

#include <civetweb.h>

#include <cstdint>
#include <string>

namespace fernhollow {

// CivetWeb request handler, registered for "/" with the ServerConfig as callback data.
// Runs the post and query hooks, then serves the path from the pack image in memory or,
// without one, leaves it to CivetWeb (0) or sends the file from the site folder. Returns
// a hook's non-zero result, 200, 0, 404 (not in the pack, nothing written), 444 (a write
// reported the connection closed) or 500 (a write failed; for a program of one's own also
// a damaged entry, answered or cut short). A program of one's own also returns the
// statuses of its file answers (206, 304, 404 with its page, 416).
int DispatchRequest(mg_connection* connection, void* config);

// data given: writes a complete 200 response (Content-Type from ContentTypeFor(name)) in
// one write and returns size when it succeeded, else the write's result (0: connection
// closed, negative: error). No data:
// an empty name returns 0; otherwise the file name is handed to mg_send_file and 1 is
// returned. Takes no lock.
std::int32_t SendDataOrFile(mg_connection* connection, const std::u16string& name,
                            const std::uint8_t* data, std::int32_t size);

// Status for a response whose write reported the connection closed (nothing more can be
// sent). CivetWeb records it like any other status, for example in the access log.
inline constexpr int kStatusConnectionClosed = 444;

}  // namespace fernhollow
