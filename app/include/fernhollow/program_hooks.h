// A program's own code in the server: the hooks that answer requests before the site does.
//
// A program built with fernhollow_add_program(... SOURCES ...) defines FillProgramHooks
// in one of its sources; a program without SOURCES has no hooks and every request is
// served from its site. The hooks run on CivetWeb's worker threads, several at once, and
// must keep no unguarded state.
//
//   RequestData   the request: path (every '/' turned into '\'; a hook may rewrite it to
//                 have another file of the site served), method, decoded query, headers
//                 and parameters (query string and POST body), see server/request_data.h.
//   RequestHook   returns 0 to go on (the site answers the request's path), or the HTTP
//                 status of the answer the hook wrote itself.
//   SendDataOrFile  writes a complete 200 answer from memory (Content-Type from the
//                 name's extension), or sends a named file; see server/dispatcher.h.
#pragma once

#include <civetweb.h>

#include "server/dispatcher.h"
#include "server/request_data.h"

namespace fernhollow {

// CivetWeb's http_error callback: called before CivetWeb sends an error page of its own;
// 0 means the callback has answered (or wants no page sent), non-zero lets CivetWeb send
// its page.
using ErrorHook = int (*)(mg_connection* connection, int status, const char* message);

struct ProgramHooks {
    RequestHook queryHandler = nullptr;  // requests with a non-empty query string
    RequestHook postHandler = nullptr;   // every POST, after its body is parsed
    ErrorHook errorHandler = nullptr;    // null: CivetWeb's own error pages
};

// Fills in the program's hooks; called once on the main thread before the server starts,
// with every member null.
void FillProgramHooks(ProgramHooks& hooks);

}  // namespace fernhollow
