// The WebBrowser control's side of the page channel: the object the page reaches as
// window.external, and the few late-bound calls into the page's document and window.
//
// Everything goes through IDispatch by name (document.URL, window.frameElement,
// window.execScript), as the page's own scripts reach these objects, so the layer needs
// no interface of the engine beyond IDispatch and can be driven by small stand-ins.
// Everything here runs on the thread of the control (a single-threaded apartment).
#pragma once

#include <oaidl.h>
#include <servprov.h>
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace fernhollow {

// The serialised origin of an address, "scheme://host[:port]" in lower case with the port
// only when it is not the scheme's default; "" for an address without a host (about:,
// mailto:).
std::u16string AddressOrigin(const std::u16string& address);

// Whether the script that makes a call runs in the top-level document (not in a frame)
// and that document's address is of one of origins (serialised as AddressOrigin gives
// them). caller: the service provider the engine hands IDispatchEx::InvokeEx, which gives
// the calling window (SID_SHTMLWindow). No caller, no window, a window in a frame or one
// whose frame cannot be told: false.
bool CallerIsOwnTopDocument(IServiceProvider* caller, const std::vector<std::u16string>& origins);

// Runs script (JavaScript) in the window of document when document's address is of one of
// origins. False when it did not run: no document, another origin, no window, or the
// engine refused the script.
bool RunScriptInDocument(IDispatch* document, const std::vector<std::u16string>& origins,
                         const std::u16string& script);

// Calls a script function given as an IDispatch with text as its one argument.
HRESULT CallScriptFunction(IDispatch* function, const std::u16string& text);

// The page's window.external: one method,
//   fernhollowPost(message, callback)
// with message a string and callback a function, which is called later, once, with the
// reply's text. A call is taken (accept runs, with the message as UTF-8 and the callback)
// only from the top-level document of one of origins, checked at every call; any other
// raises an error in the calling script and nothing runs. A call through plain
// IDispatch::Invoke tells no caller and is refused too.
using AcceptPageCall = std::function<void(const std::string& message, IDispatch* callback)>;
IDispatch* NewPageExternal(std::vector<std::u16string> origins, AcceptPageCall accept);

// The error text a refused call raises in the page.
inline constexpr char16_t kRefusedCallText[] = u"only the program's own page may call the program";

}  // namespace fernhollow
