// How long a program of one's own lets its answers be reused: the connection after the
// answer, and the answer itself in the client's cache.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

struct mg_connection;

namespace fernhollow {

// Whether the answer about to be written is the connection's last: the client asked to
// close, CivetWeb will not keep the connection alive, or every worker has been busy for a
// while (CivetWeb gives each connection a worker for as long as it lasts, so kept-alive
// peers that keep asking would hold every worker while a new connection waits unseen). In
// the last case the connection is marked to close after the answer, one answer in each
// 100 ms of answers that found no worker free, and its worker takes the connection that
// waits. The answer's head then says Connection: close.
bool AnswerEndsConnection(mg_connection* connection);

// For an answer whose head says Connection: close: CivetWeb ends the connection after it
// rather than keeping it alive and reading the next request from it (RFC 9112 9.6).
// Nothing changes where CivetWeb closes the connection anyway (keep-alive off).
void EndConnectionAfterAnswer(mg_connection* connection);

// mg_write of size bytes, whose result it gives, except that a write CivetWeb cut short
// (its request timeout, or an error, after some of the bytes went) counts as failed (-1)
// and marks the connection to close after the request: the client holds fewer bytes than
// the head promised, and writing on would only wait out the timeout again.
int WriteWhole(mg_connection* connection, const void* data, std::size_t size);

// The status an answer of status reports to CivetWeb and the log after a write whose
// result WriteWhole gave: the peer may have gone (0: kStatusConnectionClosed) or the write
// failed (below 0: 500).
int StatusOfWrite(int result, int status);

// The Connection line of an answer: "Connection: close\r\n" when the answer ends its
// connection; when it does not, "Connection: keep-alive\r\n" for an HTTP/1.0 request
// (such a client takes an answer without it for the connection's last and reads on to the
// connection's end), else "" (HTTP/1.1 keeps connections unless told otherwise).
std::string ConnectionLine(const mg_connection* connection, bool ends);

// The Cache-Control line ("...\r\n") of a file's answer of contentType. Documents (HTML)
// are revalidated at every visit (no-cache; a matching tag gets 304), so a rebuilt program
// shows its new pages at once; other files may be reused for maxAgeSeconds without asking
// (private: meant for the one user's client). maxAgeSeconds 0: everything no-cache.
std::string CacheControlLine(const std::u16string& contentType, std::uint32_t maxAgeSeconds);

// The Date line ("Date: ...\r\n") every answer of a program of one's own carries (RFC 9110
// 6.6.1: an origin server with a clock sends one), of the time now to the second.
std::string DateLine();

// A time as HTTP writes it (an IMF-fixdate, RFC 9110 5.6.7), to the second, in UTC:
// "Sun, 06 Nov 1994 08:49:37 GMT".
std::string HttpDate(std::chrono::system_clock::time_point time);

}  // namespace fernhollow
