/* CivetWeb's private parts used here: none (the functions are defined in
 * external_log_access.inl and external_mg_cry_internal_impl.inl).
 *
 * What this program adds inside CivetWeb's own translation unit, through CivetWeb's
 * compile-time hooks (the two external_*.inl files beside this header): log files that
 * stay open and are capped, and the connection details the public API does not offer.
 * Plain C, callable from C++. */
#pragma once

struct mg_connection;

#ifdef __cplusplus
extern "C" {
#endif

/* The connection's socket. The socket belongs to CivetWeb: callers may only shut it
 * down while the request is still being handled, never close it. */
int fernhollow_connection_socket(const struct mg_connection* conn);

/* Shuts the read side of a socket from fernhollow_connection_socket down: a read blocked
 * on it returns at once. */
void fernhollow_shutdown_socket_reads(int sock);

/* After the request handler returns, CivetWeb closes the connection instead of reading
 * and discarding what is left of the request body (and instead of keeping it alive). */
void fernhollow_close_after_request(struct mg_connection* conn);

/* Whether CivetWeb keeps the connection open after this request's answer, as far as the
 * request and the server decide it: 0 when the client asked to close (Connection: close,
 * HTTP/1.0 without keep-alive), keep-alive is off, the server is stopping or
 * fernhollow_close_after_request was called. */
int fernhollow_keeps_alive(const struct mg_connection* conn);

/* 1 when a worker thread of conn's server waits for a connection, else 0. */
int fernhollow_worker_idle(const struct mg_connection* conn);

/* Size in bytes at which error.log and access.log are rotated: a line that would make
 * the file larger renames it to NAME.1 (replacing an older NAME.1) and starts NAME anew.
 * 0 restores the default. Applies to every log file of the process. */
void fernhollow_set_log_rotate_bytes(long long bytes);
long long fernhollow_log_rotate_bytes(void);

#ifdef __cplusplus
}
#endif
