// The page channel on Windows (page_channel.h): the page calls through window.external
// (page_external.h), which the WebBrowser site hands the control's documents; replies go
// back to the call's callback and scripts into the page through execScript, both on the
// main thread, reached from other threads through messages to a message-only window of
// the channel's own.
#include "page_channel_win32.h"

#include <windows.h>

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "page_external.h"
#include "platform/page_channel.h"
#include "platform/text.h"

namespace fernhollow {

// One call's reply: the key of its callback, which only the main thread holds.
struct PageReply {
    std::uint64_t call = 0;
};

namespace {

constexpr wchar_t kChannelWindowClass[] = L"FernhollowPageChannel";
constexpr UINT kReplyMessage = WM_APP + 1;    // lParam: a ReplyText
constexpr UINT kScriptsMessage = WM_APP + 2;  // the queue has scripts

struct ReplyText {
    std::uint64_t call;
    std::string text;
};

struct QueuedScript {
    WebView* view;
    std::string script;
};

// Main thread only.
PageChannel gChannel;
std::u16string gScript;
std::vector<std::u16string> gOrigins;
std::map<std::uint64_t, IDispatch*> gCallbacks;  // unanswered calls
std::uint64_t gLastCall = 0;
ViewScriptRunner gRunner = nullptr;

// Any thread, under gMutex: the channel's window (null while closed) and the scripts
// waiting for the main thread.
std::mutex gMutex;
HWND gWindow = nullptr;
std::deque<QueuedScript> gQueue;
bool gWakePosted = false;

void Answer(ReplyText* reply) {
    const auto found = gCallbacks.find(reply->call);
    if (found != gCallbacks.end()) {
        IDispatch* callback = found->second;
        gCallbacks.erase(found);
        // A page that has gone since makes the call fail; nothing else is to be done.
        CallScriptFunction(callback, Utf8ToUtf16(reply->text));
        callback->Release();
    }
    delete reply;
}

void RunQueuedScripts() {
    std::deque<QueuedScript> scripts;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        scripts.swap(gQueue);
        gWakePosted = false;
    }
    for (const QueuedScript& queued : scripts) {
        if (gRunner != nullptr)
            gRunner(queued.view, Utf8ToUtf16(queued.script));
    }
}

LRESULT CALLBACK ChannelWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kReplyMessage) {
        Answer(reinterpret_cast<ReplyText*>(lParam));
        return 0;
    }
    if (message == kScriptsMessage) {
        RunQueuedScripts();
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

HWND OpenChannelWindow() {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = ChannelWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kChannelWindowClass;
    if (RegisterClassExW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return nullptr;
    return CreateWindowExW(0, kChannelWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
}

// A call the external object has taken: its callback is kept for the reply.
void AcceptCall(const std::string& message, IDispatch* callback) {
    if (gChannel.handler == nullptr)
        return;
    callback->AddRef();
    const std::uint64_t call = ++gLastCall;
    gCallbacks[call] = callback;
    gChannel.handler(message, new PageReply{call});
}

}  // namespace

void SetPageChannel(PageChannel channel) {
    gChannel = std::move(channel);
    gScript = Utf8ToUtf16(gChannel.script);
    gOrigins.clear();
    for (const std::string& origin : gChannel.origins)
        gOrigins.push_back(AddressOrigin(Utf8ToUtf16(origin)));
    if (gChannel.handler == nullptr)
        return;
    std::lock_guard<std::mutex> lock(gMutex);
    if (gWindow == nullptr)
        gWindow = OpenChannelWindow();
}

std::string PageChannelPostExpression() {
    // The control's engine has no Promise of its own: the bridge's script brings one.
    return "new Promise(function (resolve) { window.external.fernhollowPost(message, resolve); "
           "})";
}

void ReplyToPage(PageReply* reply, const std::string& text) {
    auto* answer = new ReplyText{reply->call, text};
    delete reply;
    std::lock_guard<std::mutex> lock(gMutex);
    if (gWindow == nullptr ||
        !PostMessageW(gWindow, kReplyMessage, 0, reinterpret_cast<LPARAM>(answer)))
        delete answer;  // the channel is closed: the page is gone with it
}

void RunInPage(WebView* view, const std::string& script) {
    if (view == nullptr)
        return;
    std::lock_guard<std::mutex> lock(gMutex);
    // A main thread that does not take them (a page that is not there yet has them
    // dropped once taken) holds back no more than the limit.
    if (gWindow == nullptr || gQueue.size() >= kQueuedScriptLimit)
        return;
    gQueue.push_back({view, script});
    if (!gWakePosted)
        gWakePosted = PostMessageW(gWindow, kScriptsMessage, 0, 0) != FALSE;
}

bool PageChannelOpen() {
    return gChannel.handler != nullptr;
}

IDispatch* NewChannelExternal() {
    if (!PageChannelOpen())
        return nullptr;
    return NewPageExternal(gOrigins, AcceptCall);
}

const std::u16string& PageChannelScript() {
    return gScript;
}

const std::vector<std::u16string>& PageChannelOrigins() {
    return gOrigins;
}

void SetViewScriptRunner(ViewScriptRunner runner) {
    gRunner = runner;
}

void ClosePageChannel() {
    HWND window = nullptr;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        std::swap(window, gWindow);
        gQueue.clear();
        gWakePosted = false;
    }
    if (window != nullptr) {
        MSG message;
        while (PeekMessageW(&message, window, kReplyMessage, kReplyMessage, PM_REMOVE))
            delete reinterpret_cast<ReplyText*>(message.lParam);
        DestroyWindow(window);
    }
    for (const auto& [call, callback] : gCallbacks) callback->Release();
    gCallbacks.clear();
}

}  // namespace fernhollow
