/*
 * Gives a page a late-bound object with one callable method, and calls back into the page by
 * looking names up on its document and window. A call from the page ends up in InvokeEx, which
 * checks the member, the argument count and types, then the calling window, and only then runs the
 * accept function given at construction. The other way, RunScriptInDocument checks the document's
 * address before running a script, and CallScriptFunction delivers text to a function object.
 * Origins are compared as exact strings, so the lists passed in must hold what AddressOrigin
 * returns.
 */
#include "page_external.h"

#include <dispex.h>
#include <mshtml.h>
#include <wininet.h>

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <utility>

#include "com_object.h"
#include "platform/text.h"

namespace fernhollow {
namespace {

// Positive, because 0 is DISPID_VALUE and negative ids are reserved by Automation.
constexpr DISPID kPostId = 1;
constexpr wchar_t kPostName[] = L"fernhollowPost";

// A VARIANT that clears itself.
struct Variant {
    VARIANT value;
    // Starts as VT_EMPTY, so the destructor may clear it even when the call meant to fill it
    // failed.
    Variant() { VariantInit(&value); }
    ~Variant() { VariantClear(&value); }
    // A copy would free the same string, or release the same object, twice.
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
};

// object[name], read as a script reads a property.
HRESULT GetProperty(IDispatch* object, const wchar_t* name, VARIANT* value) {
    // A VT_DISPATCH property may hold a null pointer, which DocumentIsOwn passes on here; the
    // error then reads as "not own".
    if (object == nullptr)
        return E_POINTER;
    DISPID id = 0;
    auto* names = const_cast<LPOLESTR>(name);
    HRESULT result = object->GetIDsOfNames(IID_NULL, &names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(result))
        return result;
    DISPPARAMS none{};
    return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, value,
                          nullptr, nullptr);
}

// The text of a string VARIANT; empty for any other.
std::u16string TextOf(const VARIANT& value) {
    // A null BSTR is a valid empty string, so it gives empty text too.
    if (value.vt != VT_BSTR || value.bstrVal == nullptr)
        return {};
    // The length comes from the BSTR itself, so text with embedded null characters is kept whole.
    return {reinterpret_cast<const char16_t*>(value.bstrVal), SysStringLen(value.bstrVal)};
}

bool IsOwnOrigin(const std::u16string& address, const std::vector<std::u16string>& origins) {
    const std::u16string origin = AddressOrigin(address);
    // An address without a host has the origin "", which must not match even if the list holds an
    // "" from an entry that could not be parsed.
    return !origin.empty() && std::find(origins.begin(), origins.end(), origin) != origins.end();
}

// document.URL's origin is one of origins.
bool DocumentIsOwn(IDispatch* document, const std::vector<std::u16string>& origins) {
    Variant address;
    return SUCCEEDED(GetProperty(document, L"URL", &address.value)) &&
           IsOwnOrigin(TextOf(address.value), origins);
}

// An argument as passed, or the VARIANT a by-reference one points at.
const VARIANT& Argument(const VARIANT& argument) {
    // Only one level of reference is followed. The result points into the caller's arguments, so
    // it is good only during the call.
    if (argument.vt == (VT_BYREF | VT_VARIANT) && argument.pvarVal != nullptr)
        return *argument.pvarVal;
    return argument;
}

// With an EXCEPINFO the script gets an error carrying the text; without one, the bare code is all
// that can be returned.
HRESULT Refuse(EXCEPINFO* exception) {
    if (exception == nullptr)
        return E_ACCESSDENIED;
    *exception = EXCEPINFO{};
    exception->scode = E_ACCESSDENIED;
    // The receiver of the EXCEPINFO frees these strings.
    exception->bstrSource = SysAllocString(L"fernhollow");
    exception->bstrDescription = SysAllocString(reinterpret_cast<const wchar_t*>(kRefusedCallText));
    return DISP_E_EXCEPTION;
}

class PageExternal final : public ComObject<IDispatchEx> {
  public:
    PageExternal(std::vector<std::u16string> origins, AcceptPageCall accept)
        : origins_(std::move(origins)), accept_(std::move(accept)) {}

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr)
            return E_POINTER;
        *object = nullptr;
        // Answering for IDispatchEx lets the engine call InvokeEx, the one entry that brings the
        // caller's service provider.
        if (riid != IID_IUnknown && riid != IID_IDispatch && riid != __uuidof(IDispatchEx))
            return E_NOINTERFACE;
        *object = static_cast<IDispatchEx*>(this);
        AddRef();
        return S_OK;
    }

    // IDispatch
    STDMETHODIMP GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        if (names == nullptr || ids == nullptr || count == 0)
            return E_INVALIDARG;
        // Every id is set first, so a failure leaves none undefined. Names after the first would
        // be argument names, which are not supported: a count of 2 fails even when the first name
        // is right.
        for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
        if (count != 1 || names[0] == nullptr || std::wcscmp(names[0], kPostName) != 0)
            return DISP_E_UNKNOWNNAME;
        ids[0] = kPostId;
        return S_OK;
    }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID locale, WORD flags, DISPPARAMS* parameters,
                        VARIANT* result, EXCEPINFO* exception, UINT*) override {
        // The null caller makes an otherwise well-formed call end in Refuse.
        return InvokeEx(id, locale, flags, parameters, result, exception, nullptr);
    }

    // IDispatchEx
    STDMETHODIMP GetDispID(BSTR name, DWORD, DISPID* id) override {
        if (id == nullptr)
            return E_POINTER;
        *id = DISPID_UNKNOWN;
        // The match is exact in case, and the flags are ignored, so a script cannot have a new
        // member created by asking for its name.
        if (name == nullptr || std::wcscmp(name, kPostName) != 0)
            return DISP_E_UNKNOWNNAME;
        *id = kPostId;
        return S_OK;
    }
    STDMETHODIMP InvokeEx(DISPID id, LCID, WORD flags, DISPPARAMS* parameters, VARIANT* result,
                          EXCEPINFO* exception, IServiceProvider* caller) override;
    STDMETHODIMP DeleteMemberByName(BSTR, DWORD) override { return S_FALSE; }
    STDMETHODIMP DeleteMemberByDispID(DISPID) override { return S_FALSE; }
    STDMETHODIMP GetMemberProperties(DISPID, DWORD, DWORD*) override { return E_NOTIMPL; }
    STDMETHODIMP GetMemberName(DISPID id, BSTR* name) override {
        if (name == nullptr)
            return E_POINTER;
        *name = id == kPostId ? SysAllocString(kPostName) : nullptr;
        return id == kPostId ? S_OK : DISP_E_UNKNOWNNAME;
    }
    // Enumeration goes from DISPID_STARTENUM to kPostId with S_OK, then from kPostId to the end
    // with S_FALSE.
    STDMETHODIMP GetNextDispID(DWORD, DISPID id, DISPID* next) override {
        if (next == nullptr)
            return E_POINTER;
        *next = id == DISPID_STARTENUM ? kPostId : DISPID_UNKNOWN;
        return id == DISPID_STARTENUM ? S_OK : S_FALSE;
    }
    STDMETHODIMP GetNameSpaceParent(IUnknown** parent) override {
        if (parent == nullptr)
            return E_POINTER;
        *parent = nullptr;
        return E_NOTIMPL;
    }

  private:
    ~PageExternal() override = default;

    std::vector<std::u16string> origins_;
    AcceptPageCall accept_;
};

// fernhollowPost(message, callback): arguments arrive last first.
STDMETHODIMP PageExternal::InvokeEx(DISPID id, LCID, WORD flags, DISPPARAMS* parameters,
                                    VARIANT* result, EXCEPINFO* exception,
                                    IServiceProvider* caller) {
    if (result != nullptr)
        VariantInit(result);
    // Tested as a bit, since a caller may combine method and property-get: flags of 3 pass, a
    // plain property read of 2 does not.
    if (id != kPostId || (flags & DISPATCH_METHOD) == 0)
        return DISP_E_MEMBERNOTFOUND;
    if (parameters == nullptr || parameters->cArgs != 2 || parameters->cNamedArgs != 0)
        return DISP_E_BADPARAMCOUNT;
    const VARIANT& callback = Argument(parameters->rgvarg[0]);
    const VARIANT& message = Argument(parameters->rgvarg[1]);
    if (message.vt != VT_BSTR || callback.vt != VT_DISPATCH || callback.pdispVal == nullptr)
        return DISP_E_TYPEMISMATCH;
    // Checked at every call: the page may have gone elsewhere since window.external was
    // handed out, and a frame's script reaches the same object.
    if (!CallerIsOwnTopDocument(caller, origins_))
        return Refuse(exception);
    // The callback is only lent for this call; an accept function that keeps it must add a
    // reference, as AcceptCall does. The script gets no value back here, as the answer comes later
    // through the callback.
    accept_(Utf16ToUtf8(TextOf(message)), callback.pdispVal);
    return S_OK;
}

}  // namespace

// Splits the address with WinINet and rebuilds only scheme, host and port. Scheme HTTP, host Box
// and port 8080 give a lower-case origin ending in ":8080"; with port 80 it ends at the host. A
// scheme or host too long for its buffer makes the split fail and gives "".
std::u16string AddressOrigin(const std::u16string& address) {
    std::wstring wide(address.begin(), address.end());
    wchar_t scheme[32] = {};
    wchar_t host[256] = {};
    URL_COMPONENTSW parts{};
    parts.dwStructSize = sizeof parts;
    parts.lpszScheme = scheme;
    parts.dwSchemeLength = 32;
    parts.lpszHostName = host;
    parts.dwHostNameLength = 256;
    if (!InternetCrackUrlW(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts) ||
        host[0] == L'\0')
        return {};
    std::wstring origin = std::wstring(scheme) + L"://" + host;
    const bool defaultPort = (parts.nScheme == INTERNET_SCHEME_HTTP && parts.nPort == 80) ||
                             (parts.nScheme == INTERNET_SCHEME_HTTPS && parts.nPort == 443);
    // Port 0 means that the address names none and the scheme has no known default.
    if (!defaultPort && parts.nPort != 0)
        origin += L":" + std::to_wstring(parts.nPort);
    // Folding case here is what lets IsOwnOrigin compare with plain equality.
    std::transform(origin.begin(), origin.end(), origin.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    return {origin.begin(), origin.end()};
}

bool CallerIsOwnTopDocument(IServiceProvider* caller, const std::vector<std::u16string>& origins) {
    if (caller == nullptr)
        return false;
    // QueryService hands over a reference, released below once both properties are read; the early
    // return holds none.
    IDispatch* window = nullptr;
    if (FAILED(caller->QueryService(SID_SHTMLWindow, IID_IDispatch,
                                    reinterpret_cast<void**>(&window))) ||
        window == nullptr)
        return false;
    // A top-level window has no frame element; one that cannot be read is no top window.
    Variant frame;
    // "No frame" may come as empty, null or a null object pointer, so all three count as top
    // level. A failed read counts as framed, and the document is then not looked at.
    const bool topLevel = SUCCEEDED(GetProperty(window, L"frameElement", &frame.value)) &&
                          (frame.value.vt == VT_EMPTY || frame.value.vt == VT_NULL ||
                           (frame.value.vt == VT_DISPATCH && frame.value.pdispVal == nullptr));
    Variant document;
    const bool own = topLevel && SUCCEEDED(GetProperty(window, L"document", &document.value)) &&
                     document.value.vt == VT_DISPATCH &&
                     DocumentIsOwn(document.value.pdispVal, origins);
    window->Release();
    return own;
}

bool RunScriptInDocument(IDispatch* document, const std::vector<std::u16string>& origins,
                         const std::u16string& script) {
    // The address is read at the time of the call, so a document that has moved to another origin
    // gets no script.
    if (document == nullptr || !DocumentIsOwn(document, origins))
        return false;
    Variant window;
    if (FAILED(GetProperty(document, L"parentWindow", &window.value)) ||
        window.value.vt != VT_DISPATCH || window.value.pdispVal == nullptr)
        return false;
    IDispatch* target = window.value.pdispVal;
    DISPID id = 0;
    auto* name = const_cast<LPOLESTR>(L"execScript");
    if (FAILED(target->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id)))
        return false;
    // execScript(code, language): arguments last first.
    Variant arguments[2];
    arguments[0].value.vt = VT_BSTR;
    arguments[0].value.bstrVal = SysAllocString(L"JavaScript");
    arguments[1].value.vt = VT_BSTR;
    arguments[1].value.bstrVal = SysAllocStringLen(reinterpret_cast<const wchar_t*>(script.data()),
                                                   static_cast<UINT>(script.size()));
    // Invoke needs the arguments as one plain array. These are shallow copies: the strings still
    // belong to arguments, so values must not be cleared.
    VARIANT values[2] = {arguments[0].value, arguments[1].value};
    DISPPARAMS parameters{values, nullptr, 2, 0};
    Variant result;
    return SUCCEEDED(target->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &parameters,
                                    &result.value, nullptr, nullptr));
}

HRESULT CallScriptFunction(IDispatch* function, const std::u16string& text) {
    if (function == nullptr)
        return E_POINTER;
    Variant argument;
    argument.value.vt = VT_BSTR;
    argument.value.bstrVal = SysAllocStringLen(reinterpret_cast<const wchar_t*>(text.data()),
                                               static_cast<UINT>(text.size()));
    DISPPARAMS parameters{&argument.value, nullptr, 1, 0};
    Variant result;
    // DISPID_VALUE invokes the object itself, which for a script function means calling it. Its
    // return value is discarded, and an error it raises shows only as a failed HRESULT.
    return function->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                            &parameters, &result.value, nullptr, nullptr);
}

// The object keeps its own copy of the origins, so a later change to the caller's list does not
// reach objects already handed out.
IDispatch* NewPageExternal(std::vector<std::u16string> origins, AcceptPageCall accept) {
    return new PageExternal(std::move(origins), std::move(accept));
}

}  // namespace fernhollow
