// The page channel's Win32 side as the WebBrowser site and the host window reach it (not
// part of the window interface): window.external for a document, the script every page
// of the program's own origins gets, and how queued scripts reach a view.
#pragma once

#include <oaidl.h>

#include <cstddef>
#include <string>
#include <vector>

namespace fernhollow {

struct WebView;

// Whether SetPageChannel has given a channel (a handler); false for programs without the
// bridge, whose control gets no handler of its host's UI and no script.
bool PageChannelOpen();

// A new window.external for a document of the control (page_external.h), taking calls
// only from the top-level document of the channel's origins; null without a channel.
// The caller owns the reference.
IDispatch* NewChannelExternal();

// The channel's script (the page's side of the bridge) and its origins, as AddressOrigin
// gives them.
const std::u16string& PageChannelScript();
const std::vector<std::u16string>& PageChannelOrigins();

// How a script queued by RunInPage reaches its view, on the main thread; the host window
// layer sets it (a test may set its own). Null: queued scripts are dropped.
using ViewScriptRunner = void (*)(WebView* view, const std::u16string& script);
void SetViewScriptRunner(ViewScriptRunner runner);

// Scripts RunInPage holds at most until the main thread takes them; more are dropped.
inline constexpr std::size_t kQueuedScriptLimit = 1024;

// Ends the channel on the main thread: replies and scripts still on their way are
// dropped, the callbacks of unanswered calls released; ReplyToPage and RunInPage drop
// what they get from now on. The window system's release calls it.
void ClosePageChannel();

}  // namespace fernhollow
