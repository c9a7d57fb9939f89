/* The file operations of the kept-open log files (external_mg_cry_internal_impl.inl), for
 * POSIX systems. CMake puts this folder or win32/ on the include path of CivetWeb. */
#pragma once

#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

static pthread_mutex_t fernhollow_log_mutex = PTHREAD_MUTEX_INITIALIZER;

static void fernhollow_log_lock(void) {
    pthread_mutex_lock(&fernhollow_log_mutex);
}

static void fernhollow_log_unlock(void) {
    pthread_mutex_unlock(&fernhollow_log_mutex);
}

/* The local time of *when as the access log writes it, "22/Dec/2026:09:47:57 +0100", in
 * text; 0 when it cannot be had. */
static int fernhollow_log_time(const time_t* when, char* text, size_t size) {
    struct tm local;
    return (localtime_r(when, &local) != NULL) &&
           (strftime(text, size, "%d/%b/%Y:%H:%M:%S %z", &local) != 0);
}

/* Opens path for appending, creating it; -1 when it cannot be opened. */
static int fernhollow_log_open_file(const char* path) {
    return open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
}

/* The open file's size in bytes; 0 when it cannot be had. */
static int64_t fernhollow_log_file_size(int fd) {
    struct stat st;
    return (fstat(fd, &st) == 0) ? (int64_t)st.st_size : 0;
}

/* Writes the parts in order; the number of bytes written, or -1 with errno set. */
static ssize_t fernhollow_log_write_parts(int fd, const struct iovec* parts, int count) {
    return writev(fd, parts, count);
}

/* Empties the open file; 0 when done. */
static int fernhollow_log_empty_file(int fd) {
    return ftruncate(fd, 0);
}

/* Renames from onto to, replacing to; 0 when done. */
static int fernhollow_log_replace_file(const char* from, const char* to) {
    return rename(from, to);
}
