/* CivetWeb's private parts used here (checked by private_parts_check.inl):
 *   struct mg_connection: phys_ctx, dom_ctx, request_info, client, conn_birth_time,
 *                         status_code, num_bytes_sent, must_close, protocol_type
 *   struct mg_context: stop_flag, thread_mutex, cfg_worker_threads, client_socks (the
 *                      workers' slots of the per-worker hand-off, ALTERNATIVE_QUEUE)
 *   struct socket: sock, rsa, in_use; union usa: sa, sin; SOCKET
 *   struct mg_domain_context: config[ACCESS_LOG_FILE]; struct mg_context: callbacks
 *   header_val, sockaddr_to_string, mg_strlcpy, mg_snprintf, mg_cry_internal,
 *   should_keep_alive
 *   IP_ADDR_STR_LEN, INT64_FMT, SHUTDOWN_RD, STOP_FLAG_IS_ZERO, PROTOCOL_TYPE_HTTP1
 *
 * Included by civetweb.c in place of its access-log writer (MG_EXTERNAL_FUNCTION_
 * log_access), after the connection structure and header_val are defined. The line is
 * CivetWeb's, byte for byte (put together here without printf; through CivetWeb's own
 * formatting only when it is too long for the buffer, which cuts and reports it). It goes
 * to the kept-open, capped file of external_mg_cry_internal_impl.inl instead of a file
 * opened, stat-ed and closed for every request. The connection details of civetweb_ext.h live here
 * as well. */

#include "private_parts_check.inl"

/* The access line's time text for *when, worked out once a second on each worker thread:
 * the lines of one second share it, since it depends on the second alone. */
static int fernhollow_log_time_of(const time_t* when, char* text, size_t size) {
    static __thread time_t last_when = (time_t)-1;
    static __thread char last_text[64];
    if (*when != last_when) {
        if (!fernhollow_log_time(when, last_text, sizeof(last_text))) {
            return 0;
        }
        last_when = *when;
    }
    mg_strlcpy(text, last_text, size);
    return 1;
}

/* The client's address as CivetWeb's line writes it: an IPv4 address in the numeric text
 * that getnameinfo gives ("127.0.0.1"), written here without its lookup machinery; any
 * other through CivetWeb's own sockaddr_to_string. */
static void fernhollow_log_client(char* text, size_t size, const union usa* usa) {
    if ((usa->sa.sa_family == AF_INET) && (size >= 16)) {
        const unsigned char* octet = (const unsigned char*)&usa->sin.sin_addr;
        char* out = text;
        int i;
        for (i = 0; i < 4; i++) {
            unsigned value = octet[i];
            if (value >= 100) {
                *out++ = (char)('0' + value / 100);
            }
            if (value >= 10) {
                *out++ = (char)('0' + value / 10 % 10);
            }
            *out++ = (char)('0' + value % 10);
            *out++ = (i < 3) ? '.' : '\0';
        }
        return;
    }
    sockaddr_to_string(text, size, usa);
}

/* The decimal text of value, as printf's %lld writes it, in text (room for 21 bytes). */
static void fernhollow_log_decimal(long long value, char* text) {
    char digits[24];
    int count = 0;
    unsigned long long magnitude =
        (value < 0) ? (0ULL - (unsigned long long)value) : (unsigned long long)value;
    do {
        digits[count++] = (char)('0' + (int)(magnitude % 10));
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) {
        *text++ = '-';
    }
    while (count > 0) {
        *text++ = digits[--count];
    }
    *text = '\0';
}

/* The access line in line[0, size): the texts of parts in order, as CivetWeb's format
 * puts them together. Its length; 0 when the line does not fit whole (the caller then
 * formats it as CivetWeb does, which cuts and reports it). */
static size_t fernhollow_log_join(char* line, size_t size, const char* const* parts, int count) {
    size_t at = 0;
    int i;
    for (i = 0; i < count; i++) {
        size_t length = strlen(parts[i]);
        if (length >= size - at) {
            return 0;
        }
        memcpy(line + at, parts[i], length);
        at += length;
    }
    line[at] = '\0';
    return at;
}

static void log_access(const struct mg_connection* conn) {
    const struct mg_request_info* ri;
    char date[64], src_addr[IP_ADDR_STR_LEN], status[24], sent[24];
    const char* path;
    char log_buf[4096];
    size_t length;
    struct iovec parts[2];

    if (!conn || !conn->dom_ctx) {
        return;
    }
    path = conn->dom_ctx->config[ACCESS_LOG_FILE];
    if ((path == NULL) && (conn->phys_ctx->callbacks.log_access == NULL)) {
        return;
    }

    if (!fernhollow_log_time_of(&conn->conn_birth_time, date, sizeof(date))) {
        mg_strlcpy(date, "01/Jan/1970:00:00:00 +0000", sizeof(date));
        date[sizeof(date) - 1] = '\0';
    }

    ri = &conn->request_info;
    fernhollow_log_client(src_addr, sizeof(src_addr), &conn->client.rsa);
    fernhollow_log_decimal(conn->status_code, status);
    fernhollow_log_decimal(conn->num_bytes_sent, sent);
    {
        /* The fields of CivetWeb's format, "%s - %s [%s] \"%s %s%s%s HTTP/%s\" %d %lld %s
         * %s", joined without going through printf; %s writes a null text as "(null)". */
        const char* fields[] = {src_addr,
                                " - ",
                                (ri->remote_user == NULL) ? "-" : ri->remote_user,
                                " [",
                                date,
                                "] \"",
                                ri->request_method ? ri->request_method : "-",
                                " ",
                                ri->request_uri ? ri->request_uri : "-",
                                ri->query_string ? "?" : "",
                                ri->query_string ? ri->query_string : "",
                                " HTTP/",
                                ri->http_version ? ri->http_version : "(null)",
                                "\" ",
                                status,
                                " ",
                                sent,
                                " ",
                                header_val(conn, "Referer"),
                                " ",
                                header_val(conn, "User-Agent")};
        length = fernhollow_log_join(log_buf, sizeof(log_buf), fields,
                                     (int)(sizeof(fields) / sizeof(fields[0])));
    }
    if (length == 0) {
        /* Too long for the buffer: CivetWeb's own formatting cuts the line and reports
         * the cut in the error log. */
        mg_snprintf(
            conn, NULL, /* Ignore truncation in access log */
            log_buf, sizeof(log_buf), "%s - %s [%s] \"%s %s%s%s HTTP/%s\" %d %" INT64_FMT " %s %s",
            src_addr, (ri->remote_user == NULL) ? "-" : ri->remote_user, date,
            ri->request_method ? ri->request_method : "-", ri->request_uri ? ri->request_uri : "-",
            ri->query_string ? "?" : "", ri->query_string ? ri->query_string : "", ri->http_version,
            conn->status_code, conn->num_bytes_sent, header_val(conn, "Referer"),
            header_val(conn, "User-Agent"));
        length = strlen(log_buf);
    }

    /* A callback that returns non-zero takes the line instead of the file. */
    if ((conn->phys_ctx->callbacks.log_access != NULL) &&
        conn->phys_ctx->callbacks.log_access(conn, log_buf)) {
        return;
    }
    if (path == NULL) {
        return;
    }
    parts[0].iov_base = log_buf;
    parts[0].iov_len = length;
    parts[1].iov_base = (void*)"\n";
    parts[1].iov_len = 1;
    if (fernhollow_log_write(path, parts, 2) < 0) {
        mg_cry_internal(conn, "Error writing log file %s", path);
    }
}

int fernhollow_connection_socket(const struct mg_connection* conn) {
    return (conn != NULL) ? (int)conn->client.sock : -1;
}

void fernhollow_shutdown_socket_reads(int sock) {
    (void)shutdown((SOCKET)sock, SHUTDOWN_RD);
}

void fernhollow_close_after_request(struct mg_connection* conn) {
    if (conn != NULL) {
        conn->must_close = 1;
    }
}

/* Reads CivetWeb's private fields conn->must_close, dom_ctx->config[ENABLE_KEEP_ALIVE],
 * the request's Connection header and HTTP version (through should_keep_alive), the
 * context's stop_flag and conn->protocol_type. The request body is the handler's to
 * consume; whether it was is not asked here. */
int fernhollow_keeps_alive(const struct mg_connection* conn) {
    return (conn != NULL) && (conn->phys_ctx != NULL) &&
           STOP_FLAG_IS_ZERO(&conn->phys_ctx->stop_flag) && should_keep_alive(conn) &&
           (conn->protocol_type == PROTOCOL_TYPE_HTTP1);
}

/* Whether a worker waits for a connection: a slot whose in_use is 2 (free), read under
 * phys_ctx->thread_mutex, under which the master thread hands a connection to a slot and a
 * worker frees its own. */
int fernhollow_worker_idle(const struct mg_connection* conn) {
    unsigned int i;
    int idle = 0;
    if ((conn == NULL) || (conn->phys_ctx == NULL)) {
        return 0;
    }
    (void)pthread_mutex_lock(&conn->phys_ctx->thread_mutex);
    for (i = 0; (i < conn->phys_ctx->cfg_worker_threads) && !idle; i++) {
        idle = (conn->phys_ctx->client_socks[i].in_use == 2);
    }
    (void)pthread_mutex_unlock(&conn->phys_ctx->thread_mutex);
    return idle;
}
