/* The file operations of the kept-open log files (external_mg_cry_internal_impl.inl), for
 * Windows. CMake puts this folder or posix/ on the include path of CivetWeb. Paths are
 * UTF-8, which the program's manifest makes the narrow functions' code page. */
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <windows.h>

/* Windows has no writev; the writer hands its parts over in this form. */
struct iovec {
    void* iov_base;
    size_t iov_len;
};

/* A lock that needs no set-up (a critical section would, and CivetWeb builds for a
 * Windows version without slim locks): held only while one line is written. */
static volatile LONG fernhollow_log_busy = 0;

static void fernhollow_log_lock(void) {
    while (InterlockedCompareExchange(&fernhollow_log_busy, 1, 0) != 0) {
        Sleep(0);
    }
}

static void fernhollow_log_unlock(void) {
    InterlockedExchange(&fernhollow_log_busy, 0);
}

/* The local time of *when as the access log writes it, "22/Dec/2026:09:47:57 +0100", in
 * text; 0 when it cannot be had. The C runtime's strftime writes the zone's name for %z,
 * so the offset is worked out here: the local fields read as UTC, less the real time. */
static int fernhollow_log_time(const time_t* when, char* text, size_t size) {
    struct tm local, fields;
    long east, minutes;
    size_t n;
    if (localtime_s(&local, when) != 0) {
        return 0;
    }
    fields = local;
    east = (long)((_mkgmtime(&fields) - *when) / 60);
    minutes = labs(east) % (100 * 60);
    n = strftime(text, size, "%d/%b/%Y:%H:%M:%S ", &local);
    if ((n == 0) || (size - n < 6)) {
        return 0;
    }
    text[n] = (east < 0) ? '-' : '+';
    text[n + 1] = (char)('0' + minutes / 600);
    text[n + 2] = (char)('0' + minutes / 60 % 10);
    text[n + 3] = (char)('0' + minutes % 60 / 10);
    text[n + 4] = (char)('0' + minutes % 10);
    text[n + 5] = '\0';
    return 1;
}

/* Opens path for appending, creating it; -1 when it cannot be opened. */
static int fernhollow_log_open_file(const char* path) {
    return _open(path, _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT,
                 _S_IREAD | _S_IWRITE);
}

/* The open file's size in bytes; 0 when it cannot be had. */
static int64_t fernhollow_log_file_size(int fd) {
    const __int64 size = _filelengthi64(fd);
    return (size > 0) ? (int64_t)size : 0;
}

/* Writes the parts in order, one after the other (the caller holds the lock, so lines do
 * not interleave); the number of bytes written, or -1 with errno set. */
static ssize_t fernhollow_log_write_parts(int fd, const struct iovec* parts, int count) {
    ssize_t total = 0;
    int i;
    for (i = 0; i < count; i++) {
        const int n = _write(fd, parts[i].iov_base, (unsigned)parts[i].iov_len);
        if (n < 0) {
            return (total > 0) ? total : -1;
        }
        total += n;
        if ((size_t)n < parts[i].iov_len) {
            break;
        }
    }
    return total;
}

/* Empties the open file; 0 when done. */
static int fernhollow_log_empty_file(int fd) {
    return (_chsize_s(fd, 0) == 0) ? 0 : -1;
}

/* Renames from onto to, replacing to; 0 when done. The file must be closed first. */
static int fernhollow_log_replace_file(const char* from, const char* to) {
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) ? 0 : -1;
}
