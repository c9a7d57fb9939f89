// The page and C++, directly: functions the page calls with promises, events C++ sends to
// the page, and routes that answer HTTP requests with the raw body.
//
// Register in FillProgramHooks (fernhollow/program_hooks.h), before the server starts:
//
//   fernhollow::Bind("add", [](const nlohmann::json& args) { return args[0].get<int>() +
//   args[1].get<int>(); }); fernhollow::Route("POST", "/api/notes", [](const fernhollow::Request&
//   request) {
//       return fernhollow::JsonResponse({{"stored", nlohmann::json::parse(request.body)}});
//   });
//
// and from any thread once the program runs:
//
//   fernhollow::Emit("tick", {{"count", 1}});
//
// The page of the program's own window has `window.fernhollow` before its scripts run:
// `fernhollow.call(name, ...args)` returns a Promise, `fernhollow.on(event, listener)` and
// `fernhollow.off(event, listener)` listen to events. Calls travel through the web view's
// own message channel, never over the network, so no other page or peer can make one.
// Routes are HTTP and obey the program's web-access rules (host names, origins) like every
// other request.
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace fernhollow {

struct Request {
    std::string method;                          // "GET", "POST", ...
    std::string path;                            // UTF-8, '/' separators, decoded
    std::map<std::string, std::string> query;    // decoded query parameters
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;                            // raw bytes, untouched
};

// Content-Type defaults to text/plain; charset=utf-8. Content-Length and Connection are
// the server's to write, and so is Date in a program of one's own, which dates every
// answer: such headers of the handler's are left out.
struct Response {
    int status = 200;
    std::map<std::string, std::string> headers;
    std::string body;
};

// value as JSON text with Content-Type application/json.
Response JsonResponse(const nlohmann::json& value, int status = 200);

// A function the page calls. args is the JSON array of the call's arguments; the result
// resolves the page's promise. A thrown std::exception rejects it with an Error whose
// message is what(); any other throw with "internal error". Runs on a worker thread,
// several calls at once. A second Bind of a name replaces the first.
using BoundFunction = std::function<nlohmann::json(const nlohmann::json& args)>;
void Bind(std::string name, BoundFunction function);

// Sends the event with its data to the listeners of the program's own window, in the
// order of the calls. From any thread, at any time after start; an event emitted while no
// page is loaded is dropped.
void Emit(std::string_view event, const nlohmann::json& data);

// Answers requests for method and path: an exact path ("/api/notes"), or a prefix with a
// trailing '*' ("/api/*"). Routes come before the hooks and the site; a request whose
// method has no route on its path goes on to them (a HEAD gets the GET route's head). The
// handler runs on a worker thread, several at once; a throw answers 500. The body is read
// whole (at most 1 MiB).
using RouteHandler = std::function<Response(const Request&)>;
void Route(std::string method, std::string path, RouteHandler handler);

}  // namespace fernhollow
