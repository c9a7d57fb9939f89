/* CivetWeb's private parts used here (checked by private_parts_check.inl):
 *   mg_malloc, mg_free
 *
 * The file operations of the kept-open log files (external_mg_cry_internal_impl.inl), for
 * Windows. CMake names this file or log_file_io_posix.h to CivetWeb. Paths are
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

/* The log files' lock, a slim reader/writer lock (no set-up, Windows Vista on): shared by
 * the writers of lines, alone for opening and rotating. */
static SRWLOCK fernhollow_log_rwlock = SRWLOCK_INIT;

static void fernhollow_log_lock_shared(void) {
    AcquireSRWLockShared(&fernhollow_log_rwlock);
}

static void fernhollow_log_unlock_shared(void) {
    ReleaseSRWLockShared(&fernhollow_log_rwlock);
}

static void fernhollow_log_lock_alone(void) {
    AcquireSRWLockExclusive(&fernhollow_log_rwlock);
}

static void fernhollow_log_unlock_alone(void) {
    ReleaseSRWLockExclusive(&fernhollow_log_rwlock);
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

/* Opens path for writing, creating it; -1 when it cannot be opened. Each line is written
 * at the offset its writer reserved rather than appended by the system: under Wine, two
 * lines written at once through a handle with the right to append only were seen to land
 * on the same bytes (one line of 400 lost). Other handles may read, write and rename the
 * file meanwhile. */
static int fernhollow_log_open_file(const char* path) {
    int fd;
    HANDLE file =
        CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        return -1;
    }
    fd = _open_osfhandle((intptr_t)file, _O_BINARY);
    if (fd < 0) {
        CloseHandle(file);
    }
    return fd;
}

static void fernhollow_log_close_file(int fd) {
    (void)_close(fd);
}

/* The open file's size in bytes; 0 when it cannot be had. */
static int64_t fernhollow_log_file_size(int fd) {
    LARGE_INTEGER size;
    return GetFileSizeEx((HANDLE)_get_osfhandle(fd), &size) ? (int64_t)size.QuadPart : 0;
}

/* Writes the parts as one block in one WriteFile at offset; the number of bytes written,
 * or -1 with errno set. */
static ssize_t fernhollow_log_write_parts(int fd, int64_t offset, const struct iovec* parts,
                                          int count) {
    OVERLAPPED place;
    char stack[8192];
    char* line = stack;
    size_t total = 0, at = 0;
    DWORD written = 0;
    BOOL ok;
    int i;
    for (i = 0; i < count; i++) {
        total += parts[i].iov_len;
    }
    if (total > 0xFFFFFFFFu) {
        errno = EFBIG;
        return -1;
    }
    if (total > sizeof(stack)) {
        line = (char*)mg_malloc(total);
        if (line == NULL) {
            errno = ENOMEM;
            return -1;
        }
    }
    for (i = 0; i < count; i++) {
        memcpy(line + at, parts[i].iov_base, parts[i].iov_len);
        at += parts[i].iov_len;
    }
    memset(&place, 0, sizeof(place));
    place.Offset = (DWORD)((uint64_t)offset & 0xFFFFFFFFu);
    place.OffsetHigh = (DWORD)((uint64_t)offset >> 32);
    ok = WriteFile((HANDLE)_get_osfhandle(fd), line, (DWORD)total, &written, &place);
    if (line != stack) {
        mg_free(line);
    }
    if (!ok) {
        errno = (GetLastError() == ERROR_DISK_FULL) ? ENOSPC : EIO;
        return -1;
    }
    return (ssize_t)written;
}

/* Empties the open file; 0 when done. */
static int fernhollow_log_empty_file(int fd) {
    return (_chsize_s(fd, 0) == 0) ? 0 : -1;
}

/* Renames from onto to, replacing to; 0 when done. The file must be closed first. */
static int fernhollow_log_replace_file(const char* from, const char* to) {
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) ? 0 : -1;
}
