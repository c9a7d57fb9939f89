// The bridge's Windows side at the level of COM, under Wine: window.external as the
// engine calls it (GetIDsOfNames, InvokeEx with the caller's service provider), calls
// running on the host's call pool and answered through the call's callback on the main
// thread, refusals, scripts into the page's document, the queue of events, and a real
// WebBrowser control. Wine's control has no HTML engine here, so the page's own objects
// (its window, document and functions) are small IDispatch stand-ins that answer by name
// as the engine's objects do.
#include "platform/page_channel.h"

#include <gtest/gtest.h>
#include <mshtml.h>
#include <windows.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/call_pool.h"
#include "fernhollow/bridge.h"
#include "platform/text.h"
#include "platform/win32/page_channel_win32.h"
#include "platform/win32/page_external.h"
#include "platform/win32/web_browser_site.h"
#include "server/bridge_internal.h"

namespace fernhollow {
namespace {

constexpr char kOrigin[] = "http://127.0.0.1:20417";

// Takes the length from the BSTR itself, so text with embedded nulls comes through whole. A
// VARIANT of another type gives an empty string.
std::u16string Text(const VARIANT& value) {
    return value.vt == VT_BSTR ? std::u16string(reinterpret_cast<const char16_t*>(value.bstrVal),
                                                SysStringLen(value.bstrVal))
                               : u"";
}

// The string in the result is the caller's to free, unless the VARIANT is handed on as a call's
// result, which its receiver clears.
VARIANT Bstr(const std::u16string& text) {
    VARIANT value;
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocStringLen(reinterpret_cast<const wchar_t*>(text.data()),
                                      static_cast<UINT>(text.size()));
    return value;
}

// An object of the page: members by name, each answering Invoke with the call's
// parameters (properties and methods alike); DISPID_VALUE calls the object itself.
class PageObject final : public IDispatch {
  public:
    using Member = std::function<HRESULT(DISPPARAMS*, VARIANT*)>;

    void Set(const std::wstring& name, Member member) { members_[name] = std::move(member); }
    void SetCall(Member call) { call_ = std::move(call); }
    // A property that gives an object (null: a null object) or a string.
    void SetObject(const std::wstring& name, IDispatch* object) {
        // The pointer is captured without a reference, so object must outlive this member. The
        // AddRef is for the receiver, which releases what it gets.
        Set(name, [object](DISPPARAMS*, VARIANT* result) {
            result->vt = VT_DISPATCH;
            result->pdispVal = object;
            if (object != nullptr)
                object->AddRef();
            return S_OK;
        });
    }
    void SetText(const std::wstring& name, const std::u16string& text) {
        Set(name, [text](DISPPARAMS*, VARIANT* result) {
            *result = Bstr(text);
            return S_OK;
        });
    }

    STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
        *object = nullptr;
        if (riid != IID_IUnknown && riid != IID_IDispatch)
            return E_NOINTERFACE;
        *object = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
    STDMETHODIMP_(ULONG) Release() override { return --references_; }  // owned by the test
    STDMETHODIMP GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    // A DISPID is the member's place in the sorted map, counted from 1 so that it cannot meet
    // DISPID_VALUE, which is 0. For a Page's window, document is 1, execScript 2 and frameElement
    // 3. Adding a new name may shift the ids after it, so members must be in place before a caller
    // keeps an id. Only the first name is looked up, letter case included.
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* id) override {
        DISPID next = 1;
        for (const auto& member : members_) {
            if (member.first == names[0]) {
                *id = next;
                return S_OK;
            }
            ++next;
        }
        return DISP_E_UNKNOWNNAME;
    }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* parameters, VARIANT* result,
                        EXCEPINFO*, UINT*) override {
        VARIANT ignored;
        VariantInit(&ignored);
        // Members write to their result without a null check, so a caller that wants none gets a
        // local VARIANT here.
        VARIANT* out = result != nullptr ? result : &ignored;
        if (id == DISPID_VALUE)
            return call_ ? call_(parameters, out) : DISP_E_MEMBERNOTFOUND;
        DISPID next = 1;
        for (const auto& member : members_) {
            if (next++ == id)
                return member.second(parameters, out);
        }
        return DISP_E_MEMBERNOTFOUND;
    }

  private:
    ULONG references_ = 1;
    std::map<std::wstring, Member> members_;
    Member call_;
};

// The service provider the engine hands InvokeEx: it gives the calling window.
class Caller final : public IServiceProvider {
  public:
    explicit Caller(IDispatch* window) : window_(window) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
        *object = nullptr;
        if (riid != IID_IUnknown && riid != IID_IServiceProvider)
            return E_NOINTERFACE;
        *object = static_cast<IServiceProvider*>(this);
        return S_OK;
    }
    // The counts are constants because a Caller lives on the test's stack and no count decides its
    // lifetime. It must outlive the calls made with it.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    // A null window fails like an unknown service, which stands for a caller that cannot say where
    // it is. The window's own QueryInterface adds the reference the receiver gets.
    STDMETHODIMP QueryService(REFGUID service, REFIID riid, void** object) override {
        *object = nullptr;
        if (service != SID_SHTMLWindow || window_ == nullptr)
            return E_NOINTERFACE;
        return window_->QueryInterface(riid, object);
    }

  private:
    IDispatch* window_;
};

// A page: its window (top-level unless given a frame element) and its document.
struct Page {
    // The objects point at one another and the execScript member captures this, so a Page must
    // stay where it was built: a copy would still refer to the first one.
    PageObject window;
    PageObject document;
    PageObject frameElement;
    std::vector<std::u16string> scripts;  // what execScript was given, with its language

    explicit Page(const std::u16string& address, bool inFrame = false) {
        document.SetText(L"URL", address);
        document.SetObject(L"parentWindow", &window);
        window.SetObject(L"document", &document);
        window.SetObject(L"frameElement", inFrame ? &frameElement : nullptr);
        window.Set(L"execScript", [this](DISPPARAMS* parameters, VARIANT*) {
            // IDispatch passes arguments last first, so rgvarg[0] is the language and rgvarg[1]
            // the code.
            if (parameters->cArgs != 2)
                return DISP_E_BADPARAMCOUNT;
            scripts.push_back(Text(parameters->rgvarg[1]) + u" in " + Text(parameters->rgvarg[0]));
            return S_OK;
        });
    }
};

// Dispatches the main thread's messages until done() or the time limit has passed.
bool PumpUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    // done() is asked before the clock, so a result that is already there counts even past the
    // limit. With a done that stays false, this is a plain wait that keeps messages flowing, used
    // to show that nothing arrives.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
        // Sleeps until a message comes or 10 ms pass, so a condition changed without a message is
        // still noticed soon.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return true;
}

// The bound functions the calls below reach, registered once for the process.
void BindOnce() {
    // The initializer of a local static runs once, so the SetUp of later tests does not bind the
    // names again.
    static const bool bound = [] {
        // Both arguments are read as double, so the sum is a double too and whole results print
        // with ".0".
        Bind("add", [](const nlohmann::json& args) {
            return args.at(0).get<double>() + args.at(1).get<double>();
        });
        Bind("echo", [](const nlohmann::json& args) { return args; });
        Bind("fails", [](const nlohmann::json&) -> nlohmann::json {
            throw std::runtime_error("the disk is full");
        });
        // An int is no std::exception and carries no text; the test below expects "internal error"
        // for it.
        Bind("throws", [](const nlohmann::json&) -> nlohmann::json { throw 42; });
        return true;
    }();
    (void)bound;
}

// The host's wiring (app/main.cpp): calls from the channel go to the call pool, whose
// workers reply through ReplyToPage.
CallPool* gPool = nullptr;
int gTaken = 0;  // calls the channel handed on

// reply identifies one call. The lambda takes it along to the worker, so answers find their
// callback in whatever order the calls finish.
void OnCall(const std::string& message, PageReply* reply) {
    ++gTaken;
    gPool->Call(message, [reply](const std::string& text) { ReplyToPage(reply, text); });
}

class PageChannelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        BindOnce();
        gPool = pool_.get();
        gTaken = 0;
        SetPageChannel({BridgeScript(PageChannelPostExpression()), {kOrigin}, OnCall});
        external_ = NewChannelExternal();
        ASSERT_NE(external_, nullptr);
        ASSERT_TRUE(SUCCEEDED(external_->QueryInterface(__uuidof(IDispatchEx),
                                                        reinterpret_cast<void**>(&externalEx_))));
    }
    void TearDown() override {
        // googletest runs TearDown even after a failed assertion in SetUp, so either pointer may
        // still be null.
        if (externalEx_ != nullptr)
            externalEx_->Release();
        if (external_ != nullptr)
            external_->Release();
        // The pool is destroyed later, with the fixture, so a worker may still finish a call after
        // the channel has closed.
        ClosePageChannel();
        SetPageChannel({});
        gPool = nullptr;
    }

    // window.external.fernhollowPost(message, callback) as the engine makes it, from the
    // caller's window; the HRESULT and, when refused, the error's text.
    HRESULT Post(IServiceProvider* caller, const std::u16string& message, IDispatch* callback,
                 std::u16string* error = nullptr) {
        DISPID id = 0;
        auto* name = const_cast<LPOLESTR>(L"fernhollowPost");
        EXPECT_EQ(external_->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id), S_OK);
        // Arguments go last first: the callback, the second parameter, sits at index 0 and the
        // message at index 1.
        VARIANT arguments[2];
        arguments[0].vt = VT_DISPATCH;
        arguments[0].pdispVal = callback;
        arguments[1] = Bstr(message);
        DISPPARAMS parameters{arguments, nullptr, 2, 0};
        EXCEPINFO exception{};
        const HRESULT result = externalEx_->InvokeEx(id, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                                                     &parameters, nullptr, &exception, caller);
        // Only the message is cleared. The callback went in without an AddRef, so clearing it
        // would give back a reference that was not taken.
        VariantClear(&arguments[1]);
        if (error != nullptr && exception.bstrDescription != nullptr)
            *error = std::u16string(reinterpret_cast<const char16_t*>(exception.bstrDescription));
        // The caller owns the EXCEPINFO strings. SysFreeString accepts null, so a call that was
        // not refused needs no test here.
        SysFreeString(exception.bstrDescription);
        SysFreeString(exception.bstrSource);
        return result;
    }

    std::unique_ptr<CallPool> pool_ = std::make_unique<CallPool>(4);
    IDispatch* external_ = nullptr;
    IDispatchEx* externalEx_ = nullptr;
};

// A callback of the page: records the reply's text and the thread it came on.
struct Callback {
    PageObject function;
    std::vector<std::u16string> replies;
    DWORD thread = 0;
    // The member captures this, so a Callback must not move. The tests hold several through
    // unique_ptr, where a growing vector moves just the pointers.
    Callback() {
        function.SetCall([this](DISPPARAMS* parameters, VARIANT*) {
            if (parameters->cArgs != 1)
                return DISP_E_BADPARAMCOUNT;
            replies.push_back(Text(parameters->rgvarg[0]));
            thread = GetCurrentThreadId();
            return S_OK;
        });
    }
};

TEST_F(PageChannelTest, TheExternalObjectsNameAndItsCallsAnsweredAsOnGtk) {
    DISPID id = 0;
    auto* other = const_cast<LPOLESTR>(L"eval");
    EXPECT_EQ(external_->GetIDsOfNames(IID_NULL, &other, 1, LOCALE_USER_DEFAULT, &id),
              DISP_E_UNKNOWNNAME);

    Page page(u"http://127.0.0.1:20417/index.html");
    Caller caller(&page.window);
    // Replies list their keys sorted, as nlohmann::json stores objects by key: "a" comes back
    // before "b" and "error" before "ok". The echo case sends U+2028 as a JSON escape and expects
    // the character itself in the reply. The add case gives 2 + 40.5 = 42.5.
    const struct {
        std::u16string message;
        std::u16string reply;
    } cases[] = {
        {uR"({"name":"add","args":[2,40.5]})", uR"({"ok":true,"value":42.5})"},
        {uR"({"name":"echo","args":["ß 🌿",{"b":[1,null],"a":"\"</script>\u2028"}]})",
         u"{\"ok\":true,\"value\":[\"ß 🌿\",{\"a\":\"\\\"</script>\u2028\",\"b\":[1,null]}]}"},
        {uR"({"name":"fails","args":[]})", uR"({"error":"the disk is full","ok":false})"},
        {uR"({"name":"throws","args":[]})", uR"({"error":"internal error","ok":false})"},
        {uR"({"name":"nothing","args":[]})",
         uR"({"error":"no such function: nothing","ok":false})"},
    };
    std::vector<std::unique_ptr<Callback>> callbacks;
    for (const auto& c : cases) {
        callbacks.push_back(std::make_unique<Callback>());
        EXPECT_EQ(Post(&caller, c.message, &callbacks.back()->function), S_OK);
    }
    ASSERT_TRUE(PumpUntil([&] {
        for (const auto& callback : callbacks) {
            if (callback->replies.empty())
                return false;
        }
        return true;
    }));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(Utf16ToUtf8(cases[i].message));
        // Comparing whole vectors also checks that each callback was called exactly once so far.
        EXPECT_EQ(callbacks[i]->replies, std::vector<std::u16string>{cases[i].reply});
        EXPECT_EQ(callbacks[i]->thread, GetCurrentThreadId());  // the main thread
    }
}

// A hundred calls share the four workers. Each sum differs, so a reply sent to the wrong callback
// shows: call 7 must get 1007.0.
TEST_F(PageChannelTest, HundredCallsAtOnceEachGetTheirOwnReply) {
    Page page(u"http://127.0.0.1:20417/");
    Caller caller(&page.window);
    std::vector<std::unique_ptr<Callback>> callbacks;
    for (int i = 0; i < 100; ++i) {
        callbacks.push_back(std::make_unique<Callback>());
        const std::u16string message =
            u"{\"name\":\"add\",\"args\":[" + Utf8ToUtf16(std::to_string(i)) + u",1000]}";
        ASSERT_EQ(Post(&caller, message, &callbacks.back()->function), S_OK);
    }
    ASSERT_TRUE(PumpUntil([&] {
        for (const auto& callback : callbacks) {
            if (callback->replies.empty())
                return false;
        }
        return true;
    }));
    for (int i = 0; i < 100; ++i) {
        const std::u16string value = Utf8ToUtf16(std::to_string(1000 + i)) + u".0";
        EXPECT_EQ(callbacks[static_cast<std::size_t>(i)]->replies,
                  std::vector<std::u16string>{u"{\"ok\":true,\"value\":" + value + u"}"});
    }
}

TEST_F(PageChannelTest, OtherOriginsFramesAndUnknownCallersAreRefused) {
    Page otherPort(u"http://127.0.0.1:20418/");
    Page otherScheme(u"https://127.0.0.1:20417/");
    Page otherHost(u"http://localhost:20417/");
    Page blank(u"about:blank");
    Page ownFrame(u"http://127.0.0.1:20417/frame.html", /*inFrame=*/true);
    Page unreadableFrame(u"http://127.0.0.1:20417/");
    // Replaces the null that Page set. A frame element that cannot be read has to count as a
    // frame, not as a top-level window.
    unreadableFrame.window.Set(L"frameElement",
                               [](DISPPARAMS*, VARIANT*) { return E_ACCESSDENIED; });
    Page noDocument(u"http://127.0.0.1:20417/");
    noDocument.window.Set(L"document", [](DISPPARAMS*, VARIANT*) { return E_FAIL; });
    const struct {
        const char* what;
        IDispatch* window;  // the caller's; null: a caller that gives none
        bool caller = true;
    } cases[] = {
        {"another port", &otherPort.window},
        {"another scheme", &otherScheme.window},
        {"another host name", &otherHost.window},
        {"about:blank", &blank.window},
        {"a frame of the own origin", &ownFrame.window},
        {"a frame element that cannot be read", &unreadableFrame.window},
        {"a window without a document", &noDocument.window},
        {"a caller that gives no window", nullptr},
        {"no caller", nullptr, false},
    };
    Callback callback;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Caller caller(c.window);
        std::u16string error;
        EXPECT_EQ(Post(c.caller ? &caller : nullptr, uR"({"name":"add","args":[1,2]})",
                       &callback.function, &error),
                  DISP_E_EXCEPTION);
        EXPECT_EQ(error, kRefusedCallText);
    }
    // Through IDispatch::Invoke, which tells no caller.
    DISPID id = 0;
    auto* name = const_cast<LPOLESTR>(L"fernhollowPost");
    ASSERT_EQ(external_->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id), S_OK);
    VARIANT arguments[2];
    arguments[0].vt = VT_DISPATCH;
    arguments[0].pdispVal = &callback.function;
    arguments[1] = Bstr(uR"({"name":"add","args":[1,2]})");
    DISPPARAMS parameters{arguments, nullptr, 2, 0};
    EXPECT_EQ(external_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &parameters,
                                nullptr, nullptr, nullptr),
              E_ACCESSDENIED);
    VariantClear(&arguments[1]);
    // Wrong arguments from the own page are no call either.
    Page own(u"http://127.0.0.1:20417/");
    Caller ownCaller(&own.window);
    // cArgs of 1 shows the channel just arguments[0], the callback; the message in arguments[1]
    // has been cleared by now.
    DISPPARAMS one{arguments, nullptr, 1, 0};
    EXPECT_EQ(externalEx_->InvokeEx(id, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &one, nullptr,
                                    nullptr, &ownCaller),
              DISP_E_BADPARAMCOUNT);
    // Half a second of pumping gives a wrongly accepted call time to show up before the counts are
    // compared.
    PumpUntil([] { return false; }, std::chrono::milliseconds(500));  // what might come
    EXPECT_EQ(gTaken, 0);
    EXPECT_TRUE(callback.replies.empty());
}

TEST(PageScripts, RunOnlyInADocumentOfTheOwnOrigin) {
    const std::vector<std::u16string> origins{AddressOrigin(u"http://127.0.0.1:20417")};
    const std::u16string script = u"window.__fernhollowDispatch && 1;";
    Page own(u"http://127.0.0.1:20417/notes/?a=1");
    EXPECT_TRUE(RunScriptInDocument(&own.document, origins, script));
    // Page's execScript member records the code and the language joined by " in ", so this checks
    // both and that it ran once.
    EXPECT_EQ(own.scripts, std::vector<std::u16string>{script + u" in JavaScript"});
    for (const char16_t* address :
         {u"http://127.0.0.1:20418/", u"http://example.com/", u"about:blank", u""}) {
        SCOPED_TRACE(Utf16ToUtf8(address));
        Page other(address);
        EXPECT_FALSE(RunScriptInDocument(&other.document, origins, script));
        EXPECT_TRUE(other.scripts.empty());
    }
    EXPECT_FALSE(RunScriptInDocument(nullptr, origins, script));
    Page windowless(u"http://127.0.0.1:20417/");
    // The address is an accepted one here, so the missing window alone must make the run fail.
    windowless.document.SetObject(L"parentWindow", nullptr);
    EXPECT_FALSE(RunScriptInDocument(&windowless.document, origins, script));
}

// The channel and the server name this expression separately; a change to one alone fails here.
TEST(PageScripts, TheControlsPostExpressionIsTheOneTheServerServes) {
    EXPECT_EQ(PageChannelPostExpression(), kControlPostExpression);
}

// Queued scripts reach the runner the host window layer sets.
struct Delivered {
    WebView* view;
    std::u16string script;
    DWORD thread;
};
// Has no lock: it relies on the runner being called on the main thread, which the first queue test
// checks.
std::vector<Delivered> gDelivered;

void RecordScript(WebView* view, const std::u16string& script) {
    gDelivered.push_back({view, script, GetCurrentThreadId()});
}

WebView* const kView = reinterpret_cast<WebView*>(0x1000);  // the runner's key, never read

// Channel and runner are process-wide, so each test that calls this closes the channel and clears
// the runner before it ends. The handler answers with empty text, since these tests post no calls.
void OpenQueueChannel() {
    gDelivered.clear();
    SetPageChannel(
        {"", {kOrigin}, [](const std::string&, PageReply* reply) { ReplyToPage(reply, ""); }});
    SetViewScriptRunner(RecordScript);
}

TEST(PageScriptQueue, EventsFromOtherThreadsArriveInOrderOnTheMainThread) {
    OpenQueueChannel();
    std::vector<std::thread> emitters;
    for (int t = 0; t < 4; ++t) {
        emitters.emplace_back([t] {
            for (int i = 0; i < 100; ++i)
                RunInPage(kView, std::to_string(t) + ":" + std::to_string(i) + " ß 🌿");
        });
    }
    // While the main thread waits in join it takes no messages, so all 400 scripts are queued at
    // once. kQueuedScriptLimit must be at least 400 for this test to hold.
    for (std::thread& emitter : emitters) emitter.join();
    RunInPage(nullptr, "no view");
    ASSERT_TRUE(PumpUntil([] { return gDelivered.size() >= 400; }));
    // Holds the next number expected from each thread. Scripts of different threads may interleave
    // freely, but "2:1" must not come before "2:0".
    int next[4] = {0, 0, 0, 0};
    for (const Delivered& d : gDelivered) {
        EXPECT_EQ(d.view, kView);
        EXPECT_EQ(d.thread, GetCurrentThreadId());
        const std::string text = Utf16ToUtf8(d.script);
        const int t = text[0] - '0';
        ASSERT_TRUE(t >= 0 && t < 4) << text;
        EXPECT_EQ(text, std::to_string(t) + ":" + std::to_string(next[t]++) + " ß 🌿");
    }
    EXPECT_EQ(gDelivered.size(), 400U);
    ClosePageChannel();
    SetViewScriptRunner(nullptr);
}

TEST(PageScriptQueue, AMainThreadThatDoesNotTakeThemHoldsBackNoMoreThanTheLimit) {
    OpenQueueChannel();
    // Nothing is pumped during the loop, so the queue fills and two thirds of the scripts have to
    // be dropped.
    for (std::size_t i = 0; i < 3 * kQueuedScriptLimit; ++i) RunInPage(kView, std::to_string(i));
    // This condition is meant to stay false; the wait gives surplus scripts the time to appear.
    PumpUntil([] { return gDelivered.size() > kQueuedScriptLimit; },
              std::chrono::milliseconds(500));
    ASSERT_EQ(gDelivered.size(), kQueuedScriptLimit);
    // The last delivery is number limit - 1, so the oldest scripts are kept and the newer ones
    // dropped: with a limit of 10, 0 to 9 arrive and 10 to 29 do not.
    EXPECT_EQ(Utf16ToUtf8(gDelivered.back().script), std::to_string(kQueuedScriptLimit - 1));
    // Taken, the queue has room again.
    RunInPage(kView, "after");
    // Exactly one more: the dropped scripts must not turn up late.
    ASSERT_TRUE(PumpUntil([] { return gDelivered.size() == kQueuedScriptLimit + 1; }));
    // Once the channel is closed, nothing is queued any more.
    ClosePageChannel();
    RunInPage(kView, "closed");
    PumpUntil([] { return gDelivered.size() > kQueuedScriptLimit + 1; },
              std::chrono::milliseconds(500));
    EXPECT_EQ(gDelivered.size(), kQueuedScriptLimit + 1);
    SetViewScriptRunner(nullptr);
}

// The real control under Wine, which hosts it without an HTML engine: created with the
// channel open (so it is offered the UI handler and window.external), it runs no script
// while it has no page of the program's own origin, and is closed with the channel.
TEST(WebBrowserControl, HostedWithTheChannelItRunsNoScriptWithoutAPage) {
    // The control is an OLE object and needs OLE initialized on its thread; OleUninitialize
    // balances this once the control is gone.
    ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
    SetPageChannel({BridgeScript(PageChannelPostExpression()),
                    {kOrigin},
                    [](const std::string&, PageReply* reply) { ReplyToPage(reply, ""); }});
    HWND parent = CreateWindowExW(0, L"STATIC", L"page channel", WS_OVERLAPPEDWINDOW, 0, 0, 400,
                                  300, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(parent, nullptr);
    WebBrowserOptions options;
    options.ownOrigins = {kOrigin};
    // Nothing listens there: the control's page never comes.
    WebBrowserSite* site =
        CreateWebBrowser(parent, RECT{0, 0, 400, 300}, u"http://127.0.0.1:20417/", options);
    ASSERT_NE(site, nullptr) << "no WebBrowser control";
    EXPECT_FALSE(RunWebBrowserScript(site, u"window.__fernhollowDispatch && 1;"));
    PumpUntil([] { return false; }, std::chrono::milliseconds(1000));
    // Asked again after a second of pumping, since the first try came before this test had pumped
    // any messages.
    EXPECT_FALSE(RunWebBrowserScript(site, u"window.__fernhollowDispatch && 1;"));
    // The control goes before the window that holds it, and OLE is shut down last.
    DestroyWebBrowser(site);
    DestroyWindow(parent);
    ClosePageChannel();
    SetPageChannel({});
    OleUninitialize();
}

}  // namespace
}  // namespace fernhollow
