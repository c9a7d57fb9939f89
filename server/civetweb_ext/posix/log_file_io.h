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

/* The local time of *when in *result; NULL when it cannot be had. */
static struct tm* fernhollow_local_time(const time_t* when, struct tm* result) {
    return localtime_r(when, result);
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
