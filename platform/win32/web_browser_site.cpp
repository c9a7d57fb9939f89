// The WebBrowser control's host: one COM object that is the control's client site,
// in-place site and in-place frame, its service provider (for the certificate decision)
// and the sink of its DocumentComplete event. The control runs in place in our window,
// has no UI of its own beyond the page, and is told nothing of menus or toolbars.
#include "platform/win32/web_browser_site.h"

#include <exdisp.h>
#include <exdispid.h>
#include <ocidl.h>
#include <oleidl.h>
#include <urlmon.h>
#include <wininet.h>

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

}  // namespace

class WebBrowserSite final : public IOleClientSite,
                             public IOleInPlaceSite,
                             public IOleInPlaceFrame,
                             public IServiceProvider,
                             public IHttpSecurity,
                             public DWebBrowserEvents2 {
  public:
    WebBrowserSite(HWND parent, std::u16string trustedHost)
        : parent_(parent), trustedHost_(std::move(trustedHost)) {}

    bool Create(const RECT& bounds, const std::u16string& address);
    void Move(const RECT& bounds);
    void Destroy();
    void SetHandler(void (*handler)(const std::string&)) { onDocumentComplete_ = handler; }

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
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override {
        return static_cast<ULONG>(InterlockedIncrement(&references_));
    }
    STDMETHODIMP_(ULONG) Release() override {
        const LONG left = InterlockedDecrement(&references_);
        if (left == 0)
            delete this;
        return static_cast<ULONG>(left);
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
    STDMETHODIMP EnableModeless(BOOL) override { return S_OK; }
    STDMETHODIMP TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }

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
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* parameters, VARIANT*, EXCEPINFO*,
                        UINT*) override {
        // DocumentComplete(pDisp, URL): arguments arrive last first, so URL is rgvarg[0].
        if (id == DISPID_DOCUMENTCOMPLETE && onDocumentComplete_ != nullptr &&
            parameters != nullptr && parameters->cArgs == 2) {
            VARIANT* url = &parameters->rgvarg[0];
            if ((url->vt & VT_BYREF) != 0 && url->pvarVal != nullptr)
                url = url->pvarVal;
            if (url->vt == VT_BSTR && url->bstrVal != nullptr) {
                const auto* text = reinterpret_cast<const char16_t*>(url->bstrVal);
                onDocumentComplete_(
                    Utf16ToUtf8(std::u16string_view(text, SysStringLen(url->bstrVal))));
            }
        }
        return S_OK;
    }

  private:
    // The host of the control's current page; before the first page, of the start address.
    bool OnTrustedHost() {
        BSTR location = nullptr;
        std::u16string address;
        if (browser_ != nullptr && SUCCEEDED(browser_->get_LocationURL(&location)) &&
            location != nullptr) {
            address.assign(reinterpret_cast<const char16_t*>(location), SysStringLen(location));
            SysFreeString(location);
        }
        return (address.empty() ? startHost_ : HostOf(address)) == trustedHost_;
    }

    LONG references_ = 1;
    HWND parent_;
    std::u16string trustedHost_;
    std::u16string startHost_;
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
                                 bool acceptUnknownAuthority) {
    auto* site = new WebBrowserSite(parent, acceptUnknownAuthority ? HostOf(address) : u"");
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

void DestroyWebBrowser(WebBrowserSite* site) {
    if (site == nullptr)
        return;
    site->Destroy();
    site->Release();
}

}  // namespace fernhollow
