// The system WebBrowser control in a window of ours, hosted through a minimal OLE site
// (IOleClientSite, IOleInPlaceSite, IOleInPlaceFrame, and IDocHostUIHandler while a page
// channel is open; no ATL). One site per control.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace fernhollow {

class WebBrowserSite;

struct WebBrowserOptions {
    // A certificate of an unknown issuer (such as the shipped self-signed one) is accepted
    // while the control is on the host of the start address: the control tells its host the
    // kind of problem, not the certificate, so this is as near to "that certificate only" as
    // it allows. Every other problem (a name that does not match, an expired or revoked
    // certificate) still fails the load.
    bool acceptUnknownAuthority = false;
    // When not empty, the control's own navigations stay on these origins (serialised,
    // "http://127.0.0.1:20417"): one to another origin and every new window are cancelled
    // and handed to the user's browser (ShellExecuteW). Frames may show other origins.
    std::vector<std::string> ownOrigins;
    // The parent window's title follows the page's title.
    bool followTitle = false;
};

// Creates the control as a child of `parent` at the given client rectangle and navigates it
// to `address`. Returns nullptr when the control cannot be created (no WebBrowser on the
// system).
WebBrowserSite* CreateWebBrowser(HWND parent, const RECT& bounds, const std::u16string& address,
                                 const WebBrowserOptions& options);

// Moves and resizes the control inside its parent's client area.
void MoveWebBrowser(WebBrowserSite* site, const RECT& bounds);

// Sets the function told the address of every page whose document has loaded (nullptr: none).
void SetDocumentCompleteHandler(WebBrowserSite* site, void (*handler)(const std::string&));

// Runs script in the control's top-level document when it is of the page channel's
// origins (page_channel_win32.h); false when it did not run (no page, another origin).
bool RunWebBrowserScript(const WebBrowserSite* site, const std::u16string& script);

// Closes the control and drops the site's reference; null is a no-op.
void DestroyWebBrowser(WebBrowserSite* site);

}  // namespace fernhollow
