/* CivetWeb's private parts used here: none.
 *
 * The file operations of the kept-open log files (external_mg_cry_internal_impl.inl), for
 * POSIX systems. CMake names this file or log_file_io_win32.h to CivetWeb. */
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

/* The log files' lock: shared by the writers of lines, alone for opening and rotating.
 * Where the C library allows, a waiting rotation holds new writers back, so it is not
 * starved by a steady stream of lines. */
#ifdef PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP
static pthread_rwlock_t fernhollow_log_rwlock = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;
#else
static pthread_rwlock_t fernhollow_log_rwlock = PTHREAD_RWLOCK_INITIALIZER;
#endif

static void fernhollow_log_lock_shared(void) {
    pthread_rwlock_rdlock(&fernhollow_log_rwlock);
}

static void fernhollow_log_unlock_shared(void) {
    pthread_rwlock_unlock(&fernhollow_log_rwlock);
}

static void fernhollow_log_lock_alone(void) {
    pthread_rwlock_wrlock(&fernhollow_log_rwlock);
}

static void fernhollow_log_unlock_alone(void) {
    pthread_rwlock_unlock(&fernhollow_log_rwlock);
}

/* The local time of *when as the access log writes it, "22/Dec/2026:09:47:57 +0100", in
 * text; 0 when it cannot be had. */
static int fernhollow_log_time(const time_t* when, char* text, size_t size) {
    struct tm local;
    return (localtime_r(when, &local) != NULL) &&
           (strftime(text, size, "%d/%b/%Y:%H:%M:%S %z", &local) != 0);
}

/* Opens path for appending, creating it; -1 when it cannot be opened. Every write goes
 * to the end of the file whole (O_APPEND), whichever thread makes it. */
static int fernhollow_log_open_file(const char* path) {
    return open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
}

static void fernhollow_log_close_file(int fd) {
    (void)close(fd);
}

/* The open file's size in bytes; 0 when it cannot be had. */
static int64_t fernhollow_log_file_size(int fd) {
    struct stat st;
    return (fstat(fd, &st) == 0) ? (int64_t)st.st_size : 0;
}

/* Writes the parts in order in one call, appended whole at the file's end (O_APPEND,
 * which also keeps the lines of another process that appends to the file). A positioned
 * write: on Linux a write to an O_APPEND file goes to its end whatever the offset, and
 * unlike writev it does not take the file position's lock, which every worker writing a
 * line would otherwise queue on; elsewhere it writes at the line's reserved offset. A file
 * without positions (a pipe, a terminal) gets a plain writev. The number of bytes
 * written, or -1 with errno set. */
static ssize_t fernhollow_log_write_parts(int fd, int64_t offset, const struct iovec* parts,
                                          int count) {
    ssize_t written = pwritev(fd, parts, count, (off_t)offset);
    if ((written < 0) && (errno == ESPIPE)) {
        written = writev(fd, parts, count);
    }
    return written;
}

/* Empties the open file; 0 when done. */
static int fernhollow_log_empty_file(int fd) {
    return ftruncate(fd, 0);
}

/* Renames from onto to, replacing to; 0 when done. */
static int fernhollow_log_replace_file(const char* from, const char* to) {
    return rename(from, to);
}
