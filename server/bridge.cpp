/*
 * Keeps the program's routes, bound functions and event sink in process-wide state, and turns them
 * into HTTP answers, call replies and script text. A request goes through FindRoute to
 * AnswerWithRoute, which builds a Request, runs the handler and writes its Response. A page's call
 * reaches CallBound as a name and JSON arguments, and CallReplyJson puts the result in the shape
 * that the script from BridgeScript parses. Events go the other way: EventScript calls the
 * dispatcher which that script installs. The route and function tables have no lock, so they must
 * be complete before several threads read them.
 */
#include <algorithm>
#include <atomic>
#include <cctype>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "answer_policy.h"
#include "platform/text.h"
#include "server/bridge_internal.h"
#include "server/dispatcher.h"
#include "server/request_data.h"

namespace fernhollow {
namespace {

struct RouteEntry {
    std::string method;
    std::string path;  // without the trailing '*' of a prefix
    bool prefix = false;
    // FindRoute hands out a pointer to this member, so an entry must stay where it is while a
    // request uses it.
    RouteHandler handler;
};

// Filled before the server starts (FillProgramHooks), only read afterwards.
std::vector<RouteEntry>& Routes() {
    // Local to the function so that it exists at first use, even when a static initialiser of
    // another object registers a route.
    static std::vector<RouteEntry> routes;
    return routes;
}

// std::less<> lets CallBound look up a string_view without building a string first.
std::map<std::string, BoundFunction, std::less<>>& Bound() {
    static std::map<std::string, BoundFunction, std::less<>> functions;
    return functions;
}

// Null means that nobody receives events; Emit then drops them.
std::atomic<EventSink> eventSink{nullptr};
// Initialised at compile time, so the static initialiser in bridge_events.cpp can set it whatever
// the order in which objects start.
std::atomic<bool> eventsInUse{false};

// The cast to unsigned char matters: std::tolower is undefined for the negative values a plain
// char may hold.
std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A header line's text may hold neither CR nor LF (nor NUL): it would end the line and
// let the rest become a header of its own.
bool SafeHeaderText(const std::string& text) {
    // The explicit length 3 keeps the NUL in the set; without it the string would end before that
    // character.
    return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

// Stricter than HTTP itself: "X-Id" and "X_Id" pass, while "X Id", "X:Id" and the empty name do
// not.
bool SafeHeaderName(const std::string& name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
    });
}

// Copies what the handler may need out of CivetWeb's structure. The body stays empty here, as
// AnswerWithRoute reads it only for methods that carry one.
Request RequestOf(const mg_request_info& info) {
    Request request;
    request.method = info.request_method != nullptr ? info.request_method : "";
    const char* uri = info.local_uri != nullptr ? info.local_uri : info.request_uri;
    request.path = uri != nullptr ? uri : "";
    // Bounded by the size of the http_headers array as well as by the reported count.
    const int count = std::min(info.num_headers, MG_MAX_HEADERS);
    for (int i = 0; i < count; ++i) {
        const mg_header& header = info.http_headers[i];
        // Names are stored in lower case, so handlers must look them up that way ("content-type").
        // When a header is repeated, the later value replaces the earlier one.
        if (header.name != nullptr)
            request.headers[Lower(header.name)] = header.value != nullptr ? header.value : "";
    }
    if (info.query_string != nullptr && info.query_string[0] != '\0') {
        RequestData parsed;
        FillRequestQuery(info.query_string, parsed);
        for (const auto& [name, field] : parsed.parameters)
            request.query[Utf16ToUtf8(name)] = Utf16ToUtf8(field.value);
    }
    return request;
}

// Builds head and body as one string with the body last, which the HEAD case in AnswerWithRoute
// relies on. `closes` only chooses the Connection line; ending the connection is left to the
// caller.
std::string ResponseBytes(mg_connection* connection, const Response& response,
                          const std::string& extraLines, bool closes) {
    // A status must have three digits: 42 or 1000 goes out as 500. AnswerWithRoute applies the
    // same range to the status it reports, so the two must change together.
    const int status = response.status >= 100 && response.status <= 999 ? response.status : 500;
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " +
                       mg_get_response_code_text(connection, status) + "\r\n";
    head += ConnectionLine(connection, closes);
    // A program of one's own writes the Date itself (in extraLines); the field is single.
    const bool dated =
        extraLines.rfind("Date: ", 0) == 0 || extraLines.find("\r\nDate: ") != std::string::npos;
    head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    bool typed = false;
    for (const auto& [name, value] : response.headers) {
        const std::string lower = Lower(name);
        if (lower == "content-length" || lower == "connection" || (lower == "date" && dated) ||
            !SafeHeaderName(name) || !SafeHeaderText(value))
            continue;  // ours to write, or a header that would break the head
        // Set only for a header that passed the checks above, so a refused Content-Type still gets
        // the default below.
        typed = typed || lower == "content-type";
        head.append(name).append(": ").append(value).append("\r\n");
    }
    if (!typed)
        head += "Content-Type: text/plain; charset=utf-8\r\n";
    // Each extra line must bring its own line end, since the blank line that closes the head
    // follows directly.
    head += extraLines;
    head += "\r\n";
    return head + response.body;
}

}  // namespace

// dump() throws when a string in the value is not valid UTF-8; inside a route handler,
// AnswerWithRoute turns that into a 500.
Response JsonResponse(const nlohmann::json& value, int status) {
    Response response;
    response.status = status;
    response.headers["Content-Type"] = "application/json";
    response.body = value.dump();
    return response;
}

void Route(std::string method, std::string path, RouteHandler handler) {
    RouteEntry entry;
    entry.method = std::move(method);
    entry.prefix = !path.empty() && path.back() == '*';
    if (entry.prefix)
        path.pop_back();
    entry.path = std::move(path);
    entry.handler = std::move(handler);
    Routes().push_back(std::move(entry));
}

// Binding a name again replaces the earlier function, whereas a repeated route is added behind the
// first.
void Bind(std::string name, BoundFunction function) {
    Bound()[std::move(name)] = std::move(function);
}

const RouteHandler* FindRoute(std::string_view method, std::string_view path) {
    const auto find = [path](std::string_view wanted) -> const RouteHandler* {
        for (const RouteEntry& route : Routes()) {
            if (route.method != wanted)
                continue;
            // substr shortens its count to what the path holds, so a path shorter than the prefix
            // simply compares unequal.
            if (route.prefix ? path.substr(0, route.path.size()) == route.path : path == route.path)
                return &route.handler;
        }
        return nullptr;
    };
    // A HEAD gets the GET route's head, unless it has a route of its own.
    const RouteHandler* found = find(method);
    // The fallback starts only after all HEAD routes have failed, so even a HEAD prefix route goes
    // before an exact GET route.
    return found == nullptr && method == "HEAD" ? find("GET") : found;
}

int AnswerWithRoute(mg_connection* connection, const mg_request_info& info,
                    const RouteHandler& handler, const std::string& extraLines, bool closes) {
    Request request = RequestOf(info);
    if (request.method != "GET" && request.method != "HEAD") {
        std::optional<std::string> body = ReadRequestBody(connection);
        // Part of the body may still be unread, and a kept connection would take it for the next
        // request. So this answer closes the connection whatever `closes` says.
        if (!body) {
            Response tooLarge;
            tooLarge.status = 413;
            tooLarge.body = "request body too large or too slow\n";
            const std::string bytes = ResponseBytes(connection, tooLarge, extraLines, true);
            WriteWhole(connection, bytes.data(), bytes.size());
            EndConnectionAfterAnswer(connection);
            return 413;
        }
        request.body = std::move(*body);
    }
    Response response;
    // An exception must not pass into CivetWeb, which is C code. The client gets a fixed text, not
    // the exception's message.
    try {
        response = handler(request);
    } catch (...) {
        response = Response{};
        response.status = 500;
        response.body = "internal error\n";
    }
    std::string bytes = ResponseBytes(connection, response, extraLines, closes);
    // The body is the tail of bytes, so cutting its size leaves the head: 120 bytes of head and
    // 500 of body shrink from 620 to 120, while Content-Length still says 500.
    if (request.method == "HEAD")
        bytes.resize(bytes.size() - response.body.size());  // the head alone, its length kept
    const int written = WriteWhole(connection, bytes.data(), bytes.size());
    // The head has already announced the close, so the connection must be marked to match it.
    if (closes)
        EndConnectionAfterAnswer(connection);
    return StatusOfWrite(written,
                         response.status >= 100 && response.status <= 999 ? response.status : 500);
}

// An unknown name, unusable arguments and a throwing function all come back as error text, which
// the page's script turns into a rejected promise.
CallResult CallBound(std::string_view name, std::string_view argumentsJson) {
    CallResult result;
    const auto found = Bound().find(name);
    if (found == Bound().end()) {
        result.error = "no such function: " + std::string(name);
        return result;
    }
    // With exceptions turned off, malformed text gives a discarded value. That is no array either,
    // so the one check covers both broken JSON and other kinds such as {"a":1}.
    const nlohmann::json arguments = nlohmann::json::parse(argumentsJson, nullptr, false);
    if (!arguments.is_array()) {
        result.error = "the arguments are no JSON array";
        return result;
    }
    try {
        // dump() belongs inside the try because it too can throw, on text that is not UTF-8. ok is
        // set last, so it is true only when json is complete.
        result.json = found->second(arguments).dump();
        result.ok = true;
    } catch (const std::exception& error) {
        result.error = error.what();
    } catch (...) {
        result.error = "internal error";
    }
    return result;
}

void SetEventSink(EventSink sink) {
    eventSink.store(sink);
}

EventSink CurrentEventSink() {
    return eventSink.load();
}

// Never undone: once marked, the bridge counts as in use for the rest of the process.
void MarkEventsInUse() {
    eventsInUse.store(true);
}

// Either reason is enough, since a program may bind functions without emitting events, or the
// reverse.
bool BridgeInUse() {
    return !Bound().empty() || eventsInUse.load();
}

namespace {

// A small Promise for an engine that has none (the WebBrowser control's): then with
// chaining and the adoption of thenables, catch, resolve, reject and all; callbacks run
// later, from setTimeout, as a Promise's do. ES3, as the oldest engine reads it.
constexpr char kSmallPromise[] = R"js((function () {
  if (window.Promise) return;
  function SmallPromise(executor) {
    var self = this, state = 0, value, handlers = [], locked = false;
    function run(handler) {
      setTimeout(function () {
        var callback = state === 1 ? handler.fulfilled : handler.rejected;
        if (typeof callback !== "function") {
          (state === 1 ? handler.resolve : handler.reject)(value);
          return;
        }
        try { handler.resolve(callback(value)); } catch (error) { handler.reject(error); }
      }, 0);
    }
    function fix(newState, result) {
      if (state) return;
      state = newState;
      value = result;
      var waiting = handlers;
      handlers = null;
      for (var i = 0; i < waiting.length; ++i) run(waiting[i]);
    }
    function adopt(result) {
      if (result === self) return fix(2, new TypeError("a promise cannot resolve to itself"));
      var then;
      try {
        if (result !== null && (typeof result === "object" || typeof result === "function"))
          then = result.then;
      } catch (error) { return fix(2, error); }
      if (typeof then !== "function") return fix(1, result);
      var once = false;
      try {
        then.call(result, function (next) { if (!once) { once = true; adopt(next); } },
                  function (reason) { if (!once) { once = true; fix(2, reason); } });
      } catch (error) { if (!once) { once = true; fix(2, error); } }
    }
    this.then = function (fulfilled, rejected) {
      return new SmallPromise(function (resolve, reject) {
        var handler = {fulfilled: fulfilled, rejected: rejected, resolve: resolve, reject: reject};
        if (handlers) handlers.push(handler); else run(handler);
      });
    };
    try {
      executor(function (result) { if (!locked) { locked = true; adopt(result); } },
               function (reason) { if (!locked) { locked = true; fix(2, reason); } });
    } catch (error) { if (!locked) { locked = true; fix(2, error); } }
  }
  SmallPromise.prototype["catch"] = function (rejected) { return this.then(undefined, rejected); };
  SmallPromise.resolve = function (value) {
    return value instanceof SmallPromise ? value :
        new SmallPromise(function (resolve) { resolve(value); });
  };
  SmallPromise.reject = function (reason) {
    return new SmallPromise(function (resolve, reject) { reject(reason); });
  };
  SmallPromise.all = function (items) {
    return new SmallPromise(function (resolve, reject) {
      var results = [], left = items.length;
      if (left === 0) return resolve(results);
      function take(at) {
        SmallPromise.resolve(items[at]).then(function (value) {
          results[at] = value;
          if (--left === 0) resolve(results);
        }, reject);
      }
      for (var i = 0; i < items.length; ++i) take(i);
    });
  };
  window.Promise = SmallPromise;
})();
)js";

// JSON text as a script may hold it: U+2028 and U+2029 (line ends to an engine before
// ES2019, fatal inside a string there) and "</" (which would end an inline <script>)
// escaped. JSON has these inside strings only, where the escapes mean the same.
std::string ScriptSafeJson(const std::string& json) {
    std::string safe;
    safe.reserve(json.size());
    for (std::size_t i = 0; i < json.size(); ++i) {
        // compare shortens its count at the end of the text, so a cut sequence there is copied as
        // it is. Both separators take three bytes in UTF-8: i moves by 2 here and by 1 in the
        // loop.
        if (json.compare(i, 3, "\xE2\x80\xA8") == 0 || json.compare(i, 3, "\xE2\x80\xA9") == 0) {
            safe += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else if (json.compare(i, 2, "</") == 0) {
            safe += "<\\/";
            ++i;
        } else {
            safe += json[i];
        }
    }
    return safe;
}

}  // namespace

// postExpression is pasted in as code, unescaped. It must be a single expression that may use
// `message`, the call's JSON text, and yields a promise of the reply's text.
std::string BridgeScript(std::string_view postExpression) {
    // Plain ES5, with a small Promise for an engine that has none.
    std::string script = kSmallPromise;
    // The early return makes a second run harmless: the first bridge keeps its listeners.
    script += R"js((function () {
  if (window.fernhollow) return;
  var listeners = {};
  function post(message) { return )js";
    script += postExpression;
    // call("add", 1, 2) posts {"name":"add","args":[1,2]}. dispatch walks a copy of the list, so a
    // listener may call off while it runs, and rethrows errors from a timer so that the remaining
    // listeners still get the event.
    script += R"js(; }
  function call(name) {
    var args = Array.prototype.slice.call(arguments, 1);
    return post(JSON.stringify({name: String(name), args: args})).then(function (text) {
      var reply = JSON.parse(text);
      if (!reply.ok) throw new Error(reply.error);
      return reply.value;
    });
  }
  function on(event, listener) {
    (listeners[event] = listeners[event] || []).push(listener);
  }
  function off(event, listener) {
    var list = listeners[event] || [];
    var at = list.indexOf(listener);
    if (at >= 0) list.splice(at, 1);
  }
  function dispatch(event, data) {
    var list = (listeners[event] || []).slice();
    for (var i = 0; i < list.length; ++i) {
      try { list[i](data); } catch (error) { setTimeout(function () { throw error; }); }
    }
  }
  var api = {call: call, on: on, off: off};
  Object.defineProperty(window, "fernhollow", {value: Object.freeze(api)});
  Object.defineProperty(window, "__fernhollowDispatch", {value: dispatch});
})();
)js";
    return script;
}

// result.json is JSON text already and goes in unquoted: "3" gives {"ok":true,"value":3}.
std::string CallReplyJson(const CallResult& result) {
    if (result.ok)
        return "{\"ok\":true,\"value\":" + result.json + "}";
    // An exception's message may hold bytes that are not UTF-8; they are replaced, where the
    // default handling would throw.
    return nlohmann::json{{"ok", false}, {"error", result.error}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The test before the call makes the script do nothing in a page without the bridge. dataJson must
// be JSON text already, while the event name is quoted here: tick with 5 ends in ("tick", 5).
std::string EventScript(const std::string& event, const std::string& dataJson) {
    return "window.__fernhollowDispatch && window.__fernhollowDispatch(" +
           ScriptSafeJson(nlohmann::json(event).dump(-1, ' ', false,
                                                     nlohmann::json::error_handler_t::replace)) +
           ", " + ScriptSafeJson(dataJson) + ");";
}

}  // namespace fernhollow
