// The WebBrowser control's host: one COM object that is the control's client site,
// in-place site and in-place frame, its service provider (for the certificate decision)
// and the sink of its events (DocumentComplete; BeforeNavigate2, NewWindow3 and
// TitleChange for the options that ask for them); with a page channel, also the handler
// of its UI, for window.external alone. The control runs in place in our window, has no
// UI of its own beyond the page, and is told nothing of menus or toolbars.
#include "web_browser_site.h"

#include <exdisp.h>
#include <exdispid.h>
#include <mshtmhst.h>
#include <ocidl.h>
#include <oleidl.h>
#include <shellapi.h>
#include <urlmon.h>
#include <wininet.h>

#include <algorithm>
#include <cwchar>
#include <cwctype>

#include "com_object.h"
#include "page_channel_win32.h"
#include "page_external.h"
#include "platform/text.h"

namespace fernhollow {

namespace {

const wchar_t* Wide(const std::u16string& text) {
    return reinterpret_cast<const wchar_t*>(text.c_str());
}

// The host name of an absolute address ("https://127.0.0.1:443/x" gives "127.0.0.1").
std::u16string HostOf(const std::u16string& address) {
    size_t start = address.find(u"://");
    start = start == std::u16string::npos ? 0 : start + 3;
    size_t end = address.find_first_of(u":/?#", start);
    return address.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
}

// The text of a BSTR argument (by value or by reference); empty when it is none.
std::u16string TextOf(VARIANT* argument) {
    if ((argument->vt & VT_BYREF) != 0 && argument->vt != (VT_BYREF | VT_BSTR) &&
        argument->pvarVal != nullptr)
        argument = argument->pvarVal;
    BSTR text = argument->vt == VT_BSTR                ? argument->bstrVal
                : argument->vt == (VT_BYREF | VT_BSTR) ? *argument->pbstrVal
                                                       : nullptr;
    if (text == nullptr)
        return {};
    return std::u16string(reinterpret_cast<const char16_t*>(text), SysStringLen(text));
}

// Hands the address to the user's browser, the shell's handler of its scheme.
void OpenOutside(const std::u16string& address) {
    if (address.empty() || address.rfind(u"about:", 0) == 0)
        return;
    ShellExecuteW(nullptr, L"open", Wide(address), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace

class WebBrowserSite final
    : public ComObject<IOleClientSite, IOleInPlaceSite, IOleInPlaceFrame, IServiceProvider,
                       IHttpSecurity, IDocHostUIHandler, DWebBrowserEvents2> {
  public:
    WebBrowserSite(HWND parent, std::u16string trustedHost, const WebBrowserOptions& options)
        : parent_(parent),
          trustedHost_(std::move(trustedHost)),
          followTitle_(options.followTitle),
          pageChannel_(PageChannelOpen()) {
        for (const std::string& origin : options.ownOrigins)
            ownOrigins_.push_back(AddressOrigin(Utf8ToUtf16(origin)));
        wchar_t title[512] = {};
        GetWindowTextW(parent_, title, 512);
        ownTitle_.assign(title, title + std::wcslen(title));
    }

    bool Create(const RECT& bounds, const std::u16string& address);
    void Move(const RECT& bounds);
    void Destroy();
    void SetHandler(void (*handler)(const std::string&)) { onDocumentComplete_ = handler; }
    bool RunScript(const std::u16string& script) const;

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr)
            return E_POINTER;
        *object = nullptr;
        if (riid == IID_IUnknown || riid == IID_IOleClientSite)
            *object = static_cast<IOleClientSite*>(this);
        else if (riid == IID_IOleWindow || riid == IID_IOleInPlaceSite)
            *object = static_cast<IOleInPlaceSite*>(this);
        else if (riid == IID_IOleInPlaceUIWindow || riid == IID_IOleInPlaceFrame)
            *object = static_cast<IOleInPlaceFrame*>(this);
        else if (riid == IID_IServiceProvider)
            *object = static_cast<IServiceProvider*>(this);
        else if (riid == IID_IWindowForBindingUI || riid == IID_IHttpSecurity)
            *object = static_cast<IHttpSecurity*>(this);
        else if (riid == IID_IDispatch || riid == DIID_DWebBrowserEvents2)
            *object = static_cast<DWebBrowserEvents2*>(this);
        else if (riid == IID_IDocHostUIHandler && pageChannel_)
            *object = static_cast<IDocHostUIHandler*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }

    // IOleClientSite
    STDMETHODIMP SaveObject() override { return E_NOTIMPL; }
    STDMETHODIMP GetMoniker(DWORD, DWORD, IMoniker** moniker) override {
        *moniker = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP GetContainer(IOleContainer** container) override {
        *container = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP ShowObject() override { return S_OK; }
    STDMETHODIMP OnShowWindow(BOOL) override { return S_OK; }
    STDMETHODIMP RequestNewObjectLayout() override { return E_NOTIMPL; }

    // IOleWindow (for the in-place site and the frame alike)
    STDMETHODIMP GetWindow(HWND* window) override {
        *window = parent_;
        return S_OK;
    }
    STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

    // IOleInPlaceSite
    STDMETHODIMP CanInPlaceActivate() override { return S_OK; }
    STDMETHODIMP OnInPlaceActivate() override { return S_OK; }
    STDMETHODIMP OnUIActivate() override { return S_OK; }
    STDMETHODIMP GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document,
                                  LPRECT position, LPRECT clip,
                                  LPOLEINPLACEFRAMEINFO info) override {
        *frame = static_cast<IOleInPlaceFrame*>(this);
        AddRef();
        *document = nullptr;
        *position = bounds_;
        *clip = bounds_;
        info->fMDIApp = FALSE;
        info->hwndFrame = parent_;
        info->haccel = nullptr;
        info->cAccelEntries = 0;
        return S_OK;
    }
    STDMETHODIMP Scroll(SIZE) override { return E_NOTIMPL; }
    STDMETHODIMP OnUIDeactivate(BOOL) override { return S_OK; }
    STDMETHODIMP OnInPlaceDeactivate() override { return S_OK; }
    STDMETHODIMP DiscardUndoState() override { return E_NOTIMPL; }
    STDMETHODIMP DeactivateAndUndo() override { return E_NOTIMPL; }
    STDMETHODIMP OnPosRectChange(LPCRECT position) override {
        if (inPlace_ != nullptr)
            inPlace_->SetObjectRects(position, position);
        return S_OK;
    }

    // IOleInPlaceUIWindow and IOleInPlaceFrame: no menus, tools or status line.
    STDMETHODIMP GetBorder(LPRECT) override { return INPLACE_E_NOTOOLSPACE; }
    STDMETHODIMP RequestBorderSpace(LPCBORDERWIDTHS) override { return INPLACE_E_NOTOOLSPACE; }
    STDMETHODIMP SetBorderSpace(LPCBORDERWIDTHS) override { return S_OK; }
    STDMETHODIMP SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) override { return S_OK; }
    STDMETHODIMP InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return S_OK; }
    STDMETHODIMP SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
    STDMETHODIMP RemoveMenus(HMENU) override { return S_OK; }
    STDMETHODIMP SetStatusText(LPCOLESTR) override { return S_OK; }
    STDMETHODIMP EnableModeless(BOOL) override { return S_OK; }  // the UI handler's too
    STDMETHODIMP TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }

    // IDocHostUIHandler, offered only with a page channel, for window.external: every
    // other question gets the answer that leaves the control to its own defaults.
    STDMETHODIMP ShowContextMenu(DWORD, POINT*, IUnknown*, IDispatch*) override { return S_FALSE; }
    STDMETHODIMP GetHostInfo(DOCHOSTUIINFO*) override { return E_NOTIMPL; }
    STDMETHODIMP ShowUI(DWORD, IOleInPlaceActiveObject*, IOleCommandTarget*, IOleInPlaceFrame*,
                        IOleInPlaceUIWindow*) override {
        return S_FALSE;
    }
    STDMETHODIMP HideUI() override { return S_OK; }
    STDMETHODIMP UpdateUI() override { return S_OK; }
    STDMETHODIMP OnDocWindowActivate(BOOL) override { return S_OK; }
    STDMETHODIMP OnFrameWindowActivate(BOOL) override { return S_OK; }
    STDMETHODIMP ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) override { return S_OK; }
    STDMETHODIMP TranslateAccelerator(LPMSG, const GUID*, DWORD) override { return S_FALSE; }
    STDMETHODIMP GetOptionKeyPath(LPOLESTR* key, DWORD) override {
        *key = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP GetDropTarget(IDropTarget*, IDropTarget** target) override {
        *target = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP GetExternal(IDispatch** external) override {
        *external = NewChannelExternal();
        return *external != nullptr ? S_OK : E_NOTIMPL;
    }
    STDMETHODIMP TranslateUrl(DWORD, LPWSTR, LPWSTR* translated) override {
        *translated = nullptr;
        return S_FALSE;
    }
    STDMETHODIMP FilterDataObject(IDataObject*, IDataObject** filtered) override {
        *filtered = nullptr;
        return S_FALSE;
    }

    // IServiceProvider: the control asks its host how to treat certificate problems.
    STDMETHODIMP QueryService(REFGUID service, REFIID riid, void** object) override {
        if (service == IID_IHttpSecurity || service == IID_IWindowForBindingUI)
            return QueryInterface(riid, object);
        *object = nullptr;
        return E_NOINTERFACE;
    }

    // IWindowForBindingUI, IHttpSecurity
    STDMETHODIMP GetWindow(REFGUID, HWND* window) override {
        *window = parent_;
        return S_OK;
    }
    // Only a certificate of an unknown issuer (the self-signed shipped one), and only while
    // the control is on the trusted host; a wrong name, an expired or revoked certificate
    // end the download (E_ABORT: no dialog offers the user to go on). The control does not
    // show the certificate here, so "the shipped one" is as much as its issuer's being
    // unknown and its name being the host's can tell.
    STDMETHODIMP OnSecurityProblem(DWORD problem) override {
        if (problem == ERROR_INTERNET_INVALID_CA && !trustedHost_.empty() && OnTrustedHost())
            return S_OK;
        return E_ABORT;
    }

    // IDispatch, as the sink of DWebBrowserEvents2: only DocumentComplete is of interest.
    STDMETHODIMP GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    // Arguments arrive last first: rgvarg[0] is an event's last parameter.
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* parameters, VARIANT*, EXCEPINFO*,
                        UINT*) override {
        if (parameters == nullptr)
            return S_OK;
        VARIANT* arguments = parameters->rgvarg;
        const UINT count = parameters->cArgs;
        // DocumentComplete(pDisp, URL)
        if (id == DISPID_DOCUMENTCOMPLETE && onDocumentComplete_ != nullptr && count == 2) {
            const std::u16string url = TextOf(&arguments[0]);
            if (!url.empty())
                onDocumentComplete_(Utf16ToUtf8(url));
        }
        // The control runs no script of its host before a page's own: a page that
        // includes the bridge's script has it first, any other gets it here, once loaded
        // (the script does nothing when the page has it already).
        if (id == DISPID_DOCUMENTCOMPLETE && pageChannel_ && count == 2 &&
            IsTheControl(arguments[1]))
            RunScript(PageChannelScript());
        // TitleChange(Text): the control gives a page without a title its address as
        // title; the window keeps its own title for such a page.
        if (id == DISPID_TITLECHANGE && followTitle_ && count == 1) {
            const std::u16string title = TextOf(&arguments[0]);
            SetWindowTextW(parent_, Wide(title.empty() || title == Location() ? ownTitle_ : title));
        }
        // BeforeNavigate2(pDisp, URL, Flags, TargetFrameName, PostData, Headers, Cancel):
        // only the control's own (main-frame) navigations are kept on the own origins.
        if (id == DISPID_BEFORENAVIGATE2 && !ownOrigins_.empty() && count == 7 &&
            arguments[0].vt == (VT_BYREF | VT_BOOL) && IsTheControl(arguments[6])) {
            const std::u16string url = TextOf(&arguments[5]);
            if (!StaysInView(url)) {
                *arguments[0].pboolVal = VARIANT_TRUE;
                OpenOutside(url);
            }
        }
        // NewWindow3(ppDisp, Cancel, dwFlags, bstrUrlContext, bstrUrl): every new window.
        if (id == DISPID_NEWWINDOW3 && !ownOrigins_.empty() && count == 5 &&
            arguments[3].vt == (VT_BYREF | VT_BOOL)) {
            *arguments[3].pboolVal = VARIANT_TRUE;
            OpenOutside(TextOf(&arguments[0]));
        }
        return S_OK;
    }

  private:
    // Whether an event's pDisp is the control itself (not one of its frames).
    bool IsTheControl(const VARIANT& dispatch) const {
        if (dispatch.vt != VT_DISPATCH || dispatch.pdispVal == nullptr || browser_ == nullptr)
            return false;
        IUnknown* frame = nullptr;
        IUnknown* control = nullptr;
        bool same = false;
        if (SUCCEEDED(dispatch.pdispVal->QueryInterface(IID_IUnknown,
                                                        reinterpret_cast<void**>(&frame))) &&
            SUCCEEDED(browser_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&control))))
            same = frame == control;
        if (frame != nullptr)
            frame->Release();
        if (control != nullptr)
            control->Release();
        return same;
    }

    // An own origin, or a page that is no place on the network (about:blank).
    bool StaysInView(const std::u16string& address) const {
        if (address.rfind(u"about:", 0) == 0)
            return true;
        return std::find(ownOrigins_.begin(), ownOrigins_.end(), AddressOrigin(address)) !=
               ownOrigins_.end();
    }

    // The address of the control's current page; empty before the first.
    std::u16string Location() const {
        BSTR location = nullptr;
        std::u16string address;
        if (browser_ != nullptr && SUCCEEDED(browser_->get_LocationURL(&location)) &&
            location != nullptr) {
            address.assign(reinterpret_cast<const char16_t*>(location), SysStringLen(location));
            SysFreeString(location);
        }
        return address;
    }

    // The host of the control's current page; before the first page, of the start address.
    bool OnTrustedHost() {
        const std::u16string address = Location();
        return (address.empty() ? startHost_ : HostOf(address)) == trustedHost_;
    }

    HWND parent_;
    std::u16string trustedHost_;
    std::u16string startHost_;
    bool followTitle_ = false;
    bool pageChannel_ = false;
    std::u16string ownTitle_;  // the window's title before any page's
    std::vector<std::u16string> ownOrigins_;
    RECT bounds_{};
    IOleObject* object_ = nullptr;
    IOleInPlaceObject* inPlace_ = nullptr;
    IWebBrowser2* browser_ = nullptr;
    IConnectionPoint* events_ = nullptr;
    DWORD eventsCookie_ = 0;
    void (*onDocumentComplete_)(const std::string&) = nullptr;
};

bool WebBrowserSite::Create(const RECT& bounds, const std::u16string& address) {
    bounds_ = bounds;
    if (FAILED(CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                                reinterpret_cast<void**>(&object_))))
        return false;
    object_->SetClientSite(static_cast<IOleClientSite*>(this));
    OleSetContainedObject(object_, TRUE);
    if (FAILED(object_->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr,
                               static_cast<IOleClientSite*>(this), 0, parent_, &bounds_)))
        return false;
    object_->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&inPlace_));
    if (FAILED(object_->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(&browser_))))
        return false;
    IConnectionPointContainer* points = nullptr;
    if (SUCCEEDED(browser_->QueryInterface(IID_IConnectionPointContainer,
                                           reinterpret_cast<void**>(&points)))) {
        if (SUCCEEDED(points->FindConnectionPoint(DIID_DWebBrowserEvents2, &events_)))
            events_->Advise(static_cast<DWebBrowserEvents2*>(this), &eventsCookie_);
        points->Release();
    }
    Move(bounds);
    startHost_ = HostOf(address);
    BSTR target = SysAllocString(Wide(address));
    VARIANT empty;
    VariantInit(&empty);
    browser_->Navigate(target, &empty, &empty, &empty, &empty);
    SysFreeString(target);
    return true;
}

// In the top-level document, when it is of the channel's origins.
bool WebBrowserSite::RunScript(const std::u16string& script) const {
    IDispatch* document = nullptr;
    if (browser_ == nullptr || FAILED(browser_->get_Document(&document)) || document == nullptr)
        return false;
    const bool ran = RunScriptInDocument(document, PageChannelOrigins(), script);
    document->Release();
    return ran;
}

void WebBrowserSite::Move(const RECT& bounds) {
    bounds_ = bounds;
    if (inPlace_ != nullptr)
        inPlace_->SetObjectRects(&bounds_, &bounds_);
}

void WebBrowserSite::Destroy() {
    if (events_ != nullptr) {
        events_->Unadvise(eventsCookie_);
        events_->Release();
        events_ = nullptr;
    }
    if (browser_ != nullptr) {
        browser_->Release();
        browser_ = nullptr;
    }
    if (inPlace_ != nullptr) {
        inPlace_->InPlaceDeactivate();
        inPlace_->Release();
        inPlace_ = nullptr;
    }
    if (object_ != nullptr) {
        object_->Close(OLECLOSE_NOSAVE);
        object_->SetClientSite(nullptr);
        object_->Release();
        object_ = nullptr;
    }
}

WebBrowserSite* CreateWebBrowser(HWND parent, const RECT& bounds, const std::u16string& address,
                                 const WebBrowserOptions& options) {
    auto* site =
        new WebBrowserSite(parent, options.acceptUnknownAuthority ? HostOf(address) : u"", options);
    if (!site->Create(bounds, address)) {
        site->Destroy();
        site->Release();
        return nullptr;
    }
    return site;
}

void MoveWebBrowser(WebBrowserSite* site, const RECT& bounds) {
    if (site != nullptr)
        site->Move(bounds);
}

void SetDocumentCompleteHandler(WebBrowserSite* site, void (*handler)(const std::string&)) {
    if (site != nullptr)
        site->SetHandler(handler);
}

bool RunWebBrowserScript(const WebBrowserSite* site, const std::u16string& script) {
    return site != nullptr && site->RunScript(script);
}

void DestroyWebBrowser(WebBrowserSite* site) {
    if (site == nullptr)
        return;
    site->Destroy();
    site->Release();
}

}  // namespace fernhollow
