// The bridge's registry as the server and the host reach it (not installed): routes for
// the dispatcher, bound functions for the window's message channel, and where events go.
#pragma once

#include <civetweb.h>

#include <string>
#include <string_view>

#include "fernhollow/bridge.h"

namespace fernhollow {

// The route for method and path (UTF-8, '/' separators), or null. Routes are registered
// before the server starts and only read afterwards.
const RouteHandler* FindRoute(std::string_view method, std::string_view path);

// Answers the request with its route: reads the body, calls the handler, writes the
// response (extraLines: whole header lines added to the head, "" for none; closes: the
// head says Connection: close, as the fixed exchange's answers do). The status.
int AnswerWithRoute(mg_connection* connection, const mg_request_info& info,
                    const RouteHandler& handler, const std::string& extraLines, bool closes);

// A call of a bound function with the JSON text of its argument array: the result's JSON
// text when ok, else the error message ("no such function: NAME", what(), "internal
// error", or why the arguments are no array).
struct CallResult {
    bool ok = false;
    std::string json;   // the result when ok
    std::string error;  // the message when not
};
CallResult CallBound(std::string_view name, std::string_view argumentsJson);

// Where Emit hands events (the event's name and its data as JSON text): set by the host
// once its window exists, null again before it goes. Called on the emitting thread; the
// sink keeps the order and delivers on its own thread.
using EventSink = void (*)(const std::string& event, const std::string& dataJson);
void SetEventSink(EventSink sink);
EventSink CurrentEventSink();

// Whether the program's page needs the bridge's script: it binds a function or emits
// events (a program that links Emit at all counts).
bool BridgeInUse();
void MarkEventsInUse();

// The page's side, given to every page of the program's own window before its scripts:
// `window.fernhollow` with call, on and off. postExpression is the JavaScript expression
// that sends the string `message` to the host and gives a Promise of the reply's text
// (the window system's channel); the script brings a small Promise of its own where the
// engine has none. A call's message is {"name": ..., "args": [...]}; its
// reply is CallReplyJson of the result.
std::string BridgeScript(std::string_view postExpression);

// The post expression of the WebBrowser control's channel (platform/win32: the page's
// window.external, which calls back with the reply's text), for the bridge's script that
// the server answers at /_fernhollow/bridge.js.
inline constexpr std::string_view kControlPostExpression =
    "new Promise(function (resolve) { window.external.fernhollowPost(message, resolve); })";

// The reply to a call: {"ok":true,"value":...} or {"ok":false,"error":"..."}.
std::string CallReplyJson(const CallResult& result);

// The script that hands an event to the page's listeners.
std::string EventScript(const std::string& event, const std::string& dataJson);

}  // namespace fernhollow
