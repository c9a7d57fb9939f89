/* Included by external_log_access.inl, inside civetweb.c once every private part below is
 * defined: each private field, function and macro of CivetWeb's that the files of this
 * folder rely on, named once with the type it has in CivetWeb 1.15. An upgrade that
 * renames one or changes its type stops the build here, with the part's name, rather than
 * somewhere in the log writers or not at all. The lists at the top of each file say which
 * file uses which part. */

#define FERNHOLLOW_SAME_TYPE(expression, type) \
    __builtin_types_compatible_p(__typeof__(expression), type)
#define FERNHOLLOW_FIELD(aggregate, field, type)                              \
    _Static_assert(FERNHOLLOW_SAME_TYPE(((aggregate*)0)->field, type),        \
                   "CivetWeb's " #aggregate "." #field " is no longer " #type \
                   "; "                                                       \
                   "recheck cmake/civetweb/")
#define FERNHOLLOW_FUNCTION(function, type)                       \
    _Static_assert(FERNHOLLOW_SAME_TYPE(&function, type),         \
                   "CivetWeb's " #function " is no longer " #type \
                   "; recheck "                                   \
                   "cmake/civetweb/")

/* Fields. */
FERNHOLLOW_FIELD(struct mg_connection, phys_ctx, struct mg_context*);
FERNHOLLOW_FIELD(struct mg_connection, dom_ctx, struct mg_domain_context*);
FERNHOLLOW_FIELD(struct mg_connection, request_info, struct mg_request_info);
FERNHOLLOW_FIELD(struct mg_connection, client, struct socket);
FERNHOLLOW_FIELD(struct mg_connection, conn_birth_time, time_t);
FERNHOLLOW_FIELD(struct mg_connection, status_code, int);
FERNHOLLOW_FIELD(struct mg_connection, num_bytes_sent, int64_t);
FERNHOLLOW_FIELD(struct mg_connection, must_close, int);
FERNHOLLOW_FIELD(struct socket, sock, SOCKET);
FERNHOLLOW_FIELD(struct socket, rsa, union usa);
FERNHOLLOW_FIELD(union usa, sa, struct sockaddr);
FERNHOLLOW_FIELD(union usa, sin, struct sockaddr_in);
FERNHOLLOW_FIELD(struct mg_domain_context, config, char* [NUM_OPTIONS]);
FERNHOLLOW_FIELD(struct mg_context, callbacks, struct mg_callbacks);
FERNHOLLOW_FIELD(struct mg_connection, protocol_type, int);
FERNHOLLOW_FIELD(struct mg_context, stop_flag, stop_flag_t);
FERNHOLLOW_FIELD(struct mg_context, thread_mutex, pthread_mutex_t);
FERNHOLLOW_FIELD(struct mg_context, cfg_worker_threads, unsigned int);
FERNHOLLOW_FIELD(struct mg_context, client_socks, struct socket*);
FERNHOLLOW_FIELD(struct socket, in_use, unsigned char);

/* The configuration slots of the two log files. */
_Static_assert(ACCESS_LOG_FILE >= 0 && ACCESS_LOG_FILE < NUM_OPTIONS,
               "CivetWeb's ACCESS_LOG_FILE is gone; recheck cmake/civetweb/");
_Static_assert(ERROR_LOG_FILE >= 0 && ERROR_LOG_FILE < NUM_OPTIONS,
               "CivetWeb's ERROR_LOG_FILE is gone; recheck cmake/civetweb/");

/* The protocol a connection speaks; the stop flag's test. */
_Static_assert(PROTOCOL_TYPE_HTTP1 == 0,
               "CivetWeb's PROTOCOL_TYPE_HTTP1 is gone; recheck cmake/civetweb/");
#if !defined(ALTERNATIVE_QUEUE)
#error "cmake/civetweb/ relies on CivetWeb's per-worker hand-off (ALTERNATIVE_QUEUE)"
#endif
#if !defined(STOP_FLAG_IS_ZERO) && !defined(STOP_FLAG_NEEDS_LOCK)
#error "CivetWeb's STOP_FLAG_IS_ZERO is gone; recheck cmake/civetweb/"
#endif

/* Functions (mg_cry_internal is CivetWeb's macro for mg_cry_internal_wrap). */
FERNHOLLOW_FUNCTION(should_keep_alive, int (*)(const struct mg_connection*));
FERNHOLLOW_FUNCTION(header_val, const char* (*)(const struct mg_connection*, const char*));
FERNHOLLOW_FUNCTION(sockaddr_to_string, void (*)(char*, size_t, const union usa*));
FERNHOLLOW_FUNCTION(mg_strlcpy, void (*)(char*, const char*, size_t));
FERNHOLLOW_FUNCTION(mg_snprintf,
                    void (*)(const struct mg_connection*, int*, char*, size_t, const char*, ...));
FERNHOLLOW_FUNCTION(mg_cry_internal_wrap, void (*)(const struct mg_connection*, struct mg_context*,
                                                   const char*, unsigned, const char*, ...));
FERNHOLLOW_FUNCTION(mg_strdup, char* (*)(const char*));
FERNHOLLOW_FUNCTION(mg_malloc, void* (*)(size_t));
FERNHOLLOW_FUNCTION(mg_calloc, void* (*)(size_t, size_t));
FERNHOLLOW_FUNCTION(mg_free, void (*)(void*));

/* Macros. */
#if !defined(mg_cry_internal) || !defined(vsnprintf_impl) || !defined(IGNORE_UNUSED_RESULT)
#error \
    "CivetWeb's mg_cry_internal, vsnprintf_impl or IGNORE_UNUSED_RESULT is gone; recheck cmake/civetweb/"
#endif
#if !defined(MG_BUF_LEN) || !defined(IP_ADDR_STR_LEN) || !defined(UTF8_PATH_MAX) || \
    !defined(INT64_FMT) || !defined(SHUTDOWN_RD)
#error \
    "CivetWeb's MG_BUF_LEN, IP_ADDR_STR_LEN, UTF8_PATH_MAX, INT64_FMT or SHUTDOWN_RD is gone; recheck cmake/civetweb/"
#endif

#undef FERNHOLLOW_FUNCTION
#undef FERNHOLLOW_FIELD
#undef FERNHOLLOW_SAME_TYPE
