// The program's one settings-and-state record of the web server front end.
//
// The host owns the ServerConfig for the whole run and fills it before StartServer; while
// the server runs, its address is the callback data of every request and the record is
// only read (StartServer writes serverContext, access and requestHandlers before any
// handler can see them).
#pragma once

#include <civetweb.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "server/program_settings.h"
#include "server/request_data.h"
#include "server/web_access.h"

namespace fernhollow {

class StoredSite;

// One text per CivetWeb option, named exactly as the option. An empty field leaves the
// option at CivetWeb's default and is never passed. (Declared order; the option list
// passes them in alphabetical order of name, see option_list.h.)
struct ServerOptions {
    std::u16string cgi_pattern;
    std::u16string cgi_environment;
    std::u16string cgi_interpreter;
    std::u16string put_delete_auth_file;
    std::u16string protect_uri;
    std::u16string authentication_domain;
    std::u16string enable_auth_domain_check;
    std::u16string ssi_pattern;
    std::u16string throttle;
    std::u16string access_log_file;
    std::u16string enable_directory_listing;
    std::u16string error_log_file;
    std::u16string global_auth_file;
    std::u16string index_files;
    std::u16string enable_keep_alive;
    std::u16string access_control_list;
    std::u16string extra_mime_types;
    std::u16string listening_ports;
    std::u16string document_root;
    std::u16string ssl_certificate;
    std::u16string num_threads;
    std::u16string run_as_user;
    std::u16string url_rewrite_patterns;
    std::u16string hide_files_patterns;
    std::u16string request_timeout_ms;
    std::u16string keep_alive_timeout_ms;
    std::u16string cgi_timeout_ms;
    std::u16string linger_timeout_ms;
    std::u16string websocket_timeout_ms;
    std::u16string enable_websocket_ping_pong;
    std::u16string websocket_root;
    std::u16string access_control_allow_origin;
    std::u16string access_control_allow_methods;
    std::u16string access_control_allow_headers;
    std::u16string error_pages;
    std::u16string tcp_nodelay;
    std::u16string static_file_max_age;
    std::u16string strict_transport_security_max_age;
    std::u16string decode_url;
    std::u16string ssl_verify_peer;
    std::u16string ssl_ca_path;
    std::u16string ssl_ca_file;
    std::u16string ssl_verify_depth;
    std::u16string ssl_default_verify_paths;
    std::u16string ssl_cipher_list;
    std::u16string ssl_protocol_version;
    std::u16string ssl_short_trust;
    std::u16string allow_sendfile_call;
    std::u16string case_sensitive;
    std::u16string allow_index_script_resource;
    std::u16string additional_header;
};

// A request handler this front end registered with CivetWeb.
struct HandlerRegistration {
    mg_request_handler handler = nullptr;
    std::u16string uri;
};

struct ServerConfig {
    const std::uint8_t* packData = nullptr;  // pack image served from memory; null: disk
    std::int32_t packSize = 0;               // byte size of the pack image
    std::u16string siteRoot;                 // site folder name, put before every path
    mg_context* serverContext = nullptr;     // set by StartServer; null when not running
    std::uint32_t libraryFeatures = 0;       // handed to mg_init_library
    ServerOptions options;                   // the option texts
    mg_callbacks callbacks{};                // handed to mg_start; every member null unless set
    std::map<std::u16string, HandlerRegistration> requestHandlers;  // by URI
    RequestHook postHandler = nullptr;   // runs for every POST, after the body is parsed
    RequestHook queryHandler = nullptr;  // runs for requests with a non-empty query string
    std::u16string siteParentFolder;     // holds siteRoot on disk; empty: program folder
    ProgramSettings program;             // the program's settings beyond CivetWeb's options
    WebAccess access;                    // built by StartServer from program and the ports
    // The pack's entries as a program of one's own serves them (stored_site.h): made and
    // set checking by StartServer when there is a pack and no fixed head; else null.
    std::shared_ptr<StoredSite> storedSite;
};

}  // namespace fernhollow
