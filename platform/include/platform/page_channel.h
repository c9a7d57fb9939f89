// A channel between the pages of the program's own web view and the host, which no other
// page or peer can reach: the page posts a string and gets a Promise of the reply's text;
// the host runs scripts in the page. Nothing of it travels over the network.
//
// On GTK the page's side runs in the page's own script world and hands each message to a
// relay in a script world of its own, which alone holds WebKit's message handler; the
// relay is injected into the top frame only, and only into pages of the program's own
// origins, so neither a frame of another origin nor a page the window was sent to can
// post. Windows: the page posts through the WebBrowser control's window.external, which
// takes calls only from the top-level document of the channel's origins, checked at each
// call; the script is run in such a document once it has loaded (a page that includes
// /_fernhollow/bridge.js has it before its own scripts), and the reply is handed to the
// call's callback (platform/win32/page_external.h).
#pragma once

#include <string>
#include <vector>

namespace fernhollow {

struct WebView;
struct PageReply;  // one message's pending reply

// Called on the main thread with the page's message; reply must be answered once, with
// ReplyToPage, from any thread.
using PageMessageHandler = void (*)(const std::string& message, PageReply* reply);

struct PageChannel {
    std::string script;                // run in every page of the origins before its scripts
    std::vector<std::string> origins;  // serialised origins the channel serves
    PageMessageHandler handler = nullptr;
};

// The channel of every web view created from now on (CreateWebView); main thread, before
// the first view. An empty script and null handler: no channel.
void SetPageChannel(PageChannel channel);

// The JavaScript expression with which the channel's script sends the string `message`
// and gets a Promise of the reply's text.
std::string PageChannelPostExpression();

// Answers a message; any thread, exactly once per message.
void ReplyToPage(PageReply* reply, const std::string& text);

// Runs script in the page the view shows, in the page's own world; any thread, in the
// order of the calls. Dropped while the view shows no page, or once it is gone.
void RunInPage(WebView* view, const std::string& script);

}  // namespace fernhollow
