/* CivetWeb's private parts used here (checked by private_parts_check.inl):
 *   struct mg_connection: phys_ctx, dom_ctx, request_info, client
 *   struct socket: rsa
 *   struct mg_domain_context: config[ERROR_LOG_FILE]; struct mg_context: callbacks
 *   mg_calloc, mg_strdup, mg_free, mg_snprintf, sockaddr_to_string, vsnprintf_impl,
 *   IGNORE_UNUSED_RESULT
 *   MG_BUF_LEN, IP_ADDR_STR_LEN, UTF8_PATH_MAX, GCC_DIAGNOSTIC (optional)
 *
 * Included by civetweb.c in place of its error-log writer (MG_EXTERNAL_FUNCTION_
 * mg_cry_internal_impl), before any log is written. Also holds the log-file writer that
 * external_log_access.inl uses.
 *
 * CivetWeb opens, writes and closes its log files for every line. Here each file is
 * opened once and kept open for the life of the process. Each line first reserves its
 * bytes of the file (an atomic add to the file's size), then goes out in one write: an
 * append (O_APPEND) on POSIX systems, a write at its reserved offset on Windows. So lines
 * of concurrent requests never interleave, and writers do not wait for one another: they
 * hold the files' lock only shared. A line that would take a file past the rotation size
 * first renames the file to NAME.1 (one old file kept) and starts NAME empty, under the
 * lock held alone, when no line is being written: no peer can fill the disk through the
 * logs, and no line is lost or cut by a rotation. The lines themselves are exactly
 * CivetWeb's. */

#include "civetweb_ext.h"
#include FERNHOLLOW_LOG_FILE_IO /* log_file_io_posix.h or _win32.h, chosen by CMake */

#define FERNHOLLOW_LOG_ROTATE_DEFAULT (16LL * 1024 * 1024)

struct fernhollow_log_file {
    char* path;
    int fd; /* -1 while closed; changed only under the lock held alone */
    /* Bytes written and reserved for lines being written; atomic. Each writer reserves
     * its line's bytes before writing, so the file stays within the rotation size, and
     * the line's offset is the size before its reservation. */
    int64_t size;
    struct fernhollow_log_file* next;
};

/* Under the lock: held shared to find a file and write to it, alone to add a file, open,
 * rotate or change the rotation size. */
static struct fernhollow_log_file* fernhollow_log_files = NULL;
static int64_t fernhollow_log_rotate = FERNHOLLOW_LOG_ROTATE_DEFAULT;

void fernhollow_set_log_rotate_bytes(long long bytes) {
    fernhollow_log_lock_alone();
    fernhollow_log_rotate = (bytes > 0) ? bytes : FERNHOLLOW_LOG_ROTATE_DEFAULT;
    fernhollow_log_unlock_alone();
}

long long fernhollow_log_rotate_bytes(void) {
    long long bytes;
    fernhollow_log_lock_shared();
    bytes = fernhollow_log_rotate;
    fernhollow_log_unlock_shared();
    return bytes;
}

/* The entry for path, or NULL. Lock held (shared or alone). */
static struct fernhollow_log_file* fernhollow_log_find(const char* path) {
    struct fernhollow_log_file* log;
    for (log = fernhollow_log_files; log != NULL; log = log->next) {
        if (strcmp(log->path, path) == 0) {
            return log;
        }
    }
    return NULL;
}

/* The entry for path, created closed; NULL without memory. Lock held alone. */
static struct fernhollow_log_file* fernhollow_log_entry(const char* path) {
    struct fernhollow_log_file* log = fernhollow_log_find(path);
    if (log != NULL) {
        return log;
    }
    log = (struct fernhollow_log_file*)mg_calloc(1, sizeof(*log));
    if (log == NULL) {
        return NULL;
    }
    log->path = mg_strdup(path);
    if (log->path == NULL) {
        mg_free(log);
        return NULL;
    }
    log->fd = -1;
    log->next = fernhollow_log_files;
    fernhollow_log_files = log;
    return log;
}

/* Opens the entry's file for appending; 0 when it cannot be opened. Lock held alone. */
static int fernhollow_log_open(struct fernhollow_log_file* log) {
    log->fd = fernhollow_log_open_file(log->path);
    if (log->fd < 0) {
        return 0;
    }
    __atomic_store_n(&log->size, fernhollow_log_file_size(log->fd), __ATOMIC_RELAXED);
    return 1;
}

/* NAME becomes NAME.1 and NAME starts empty. The file is closed for the rename (Windows
 * renames no open file). Should the rename fail, the file is emptied in place, so the cap
 * holds whatever happens. Lock held alone. */
static int fernhollow_log_rotate_file(struct fernhollow_log_file* log) {
    char old_path[UTF8_PATH_MAX + 8];
    int renamed = 0;
    int truncated = 0;
    mg_snprintf(NULL, &truncated, old_path, sizeof(old_path), "%s.1", log->path);
    fernhollow_log_close_file(log->fd);
    log->fd = -1;
    if (!truncated) {
        renamed = (fernhollow_log_replace_file(log->path, old_path) == 0);
    }
    if (!fernhollow_log_open(log)) {
        return 0;
    }
    if (!renamed && (log->size > 0) && (fernhollow_log_empty_file(log->fd) == 0)) {
        __atomic_store_n(&log->size, 0, __ATOMIC_RELAXED);
    }
    return 1;
}

/* Reserves total bytes of the open file for a line: the offset where the line goes, or
 * -1 when the line would take a file that holds something past the rotation size. Lock
 * held shared. */
static int64_t fernhollow_log_reserve(struct fernhollow_log_file* log, int64_t total) {
    int64_t size = __atomic_load_n(&log->size, __ATOMIC_RELAXED);
    do {
        if ((size > 0) && (size + total > fernhollow_log_rotate)) {
            return -1;
        }
    } while (!__atomic_compare_exchange_n(&log->size, &size, size + total, 1, __ATOMIC_RELAXED,
                                          __ATOMIC_RELAXED));
    return size;
}

/* Makes the file at path ready for a line of total bytes: opened, and rotated when the
 * line would not fit. 0 when the file cannot be opened. Takes the lock alone. */
static int fernhollow_log_prepare(const char* path, int64_t total) {
    struct fernhollow_log_file* log;
    int ready;
    fernhollow_log_lock_alone();
    log = fernhollow_log_entry(path);
    ready = (log != NULL) && ((log->fd >= 0) || fernhollow_log_open(log));
    if (ready && (log->size > 0) && (log->size + total > fernhollow_log_rotate)) {
        ready = fernhollow_log_rotate_file(log);
    }
    fernhollow_log_unlock_alone();
    return ready;
}

/* Appends the parts as one line to the file at path. 1 when written; 0 when the file
 * cannot be opened (CivetWeb skips such a line without a word); -1 when a write failed. */
static int fernhollow_log_write(const char* path, struct iovec* parts, int count) {
    struct fernhollow_log_file* log;
    int64_t total = 0, offset, end;
    int i, result = 1;

    for (i = 0; i < count; i++) {
        total += (int64_t)parts[i].iov_len;
    }
    fernhollow_log_lock_shared();
    for (;;) {
        log = fernhollow_log_find(path);
        if ((log != NULL) && (log->fd >= 0) &&
            ((offset = fernhollow_log_reserve(log, total)) >= 0)) {
            break;
        }
        /* Opening or rotating needs the lock alone; then the line tries again, since
         * other lines may have taken the room meanwhile. */
        fernhollow_log_unlock_shared();
        if (!fernhollow_log_prepare(path, total)) {
            return 0;
        }
        fernhollow_log_lock_shared();
    }
    end = offset + total;
    while (count > 0) {
        ssize_t n = fernhollow_log_write_parts(log->fd, offset, parts, count);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            result = -1;
            break;
        }
        offset += n;
        /* A short write: go on with what is left. */
        while ((count > 0) && ((size_t)n >= parts->iov_len)) {
            n -= (ssize_t)parts->iov_len;
            parts++;
            count--;
        }
        if (count > 0) {
            parts->iov_base = (char*)parts->iov_base + n;
            parts->iov_len -= (size_t)n;
        }
    }
    /* What could not be written goes back to the file's room, unless a later line has
     * reserved the bytes after it (then they stay counted: the file rotates a little
     * early). */
    if (offset < end) {
        (void)__atomic_compare_exchange_n(&log->size, &end, offset, 0, __ATOMIC_RELAXED,
                                          __ATOMIC_RELAXED);
    }
    fernhollow_log_unlock_shared();
    return result;
}

static void mg_cry_internal_impl(const struct mg_connection* conn, const char* func, unsigned line,
                                 const char* fmt, va_list ap) {
    char buf[MG_BUF_LEN], src_addr[IP_ADDR_STR_LEN], prefix[128];
    struct iovec parts[7];
    int count = 0;

    (void)func;
    (void)line;

#if defined(GCC_DIAGNOSTIC)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#endif
    IGNORE_UNUSED_RESULT(vsnprintf_impl(buf, sizeof(buf), fmt, ap));
#if defined(GCC_DIAGNOSTIC)
#pragma GCC diagnostic pop
#endif
    buf[sizeof(buf) - 1] = 0;

    if (!conn) {
        puts(buf);
        return;
    }
    if ((conn->phys_ctx->callbacks.log_message != NULL) &&
        (conn->phys_ctx->callbacks.log_message(conn, buf) != 0)) {
        return;
    }
    if (conn->dom_ctx->config[ERROR_LOG_FILE] == NULL) {
        return;
    }

    sockaddr_to_string(src_addr, sizeof(src_addr), &conn->client.rsa);
    mg_snprintf(conn, NULL, prefix, sizeof(prefix), "[%010lu] [error] [client %s] ",
                (unsigned long)time(NULL), src_addr);
    parts[count].iov_base = prefix;
    parts[count++].iov_len = strlen(prefix);
    if (conn->request_info.request_method != NULL) {
        const char* uri = conn->request_info.request_uri ? conn->request_info.request_uri : "";
        parts[count].iov_base = (void*)conn->request_info.request_method;
        parts[count++].iov_len = strlen(conn->request_info.request_method);
        parts[count].iov_base = (void*)" ";
        parts[count++].iov_len = 1;
        parts[count].iov_base = (void*)uri;
        parts[count++].iov_len = strlen(uri);
        parts[count].iov_base = (void*)": ";
        parts[count++].iov_len = 2;
    }
    parts[count].iov_base = buf;
    parts[count++].iov_len = strlen(buf);
    parts[count].iov_base = (void*)"\n";
    parts[count++].iov_len = 1;
    /* Errors writing the error log are ignored, as CivetWeb ignores them. */
    (void)fernhollow_log_write(conn->dom_ctx->config[ERROR_LOG_FILE], parts, count);
}
