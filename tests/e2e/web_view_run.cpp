// One run of a window whose web view keeps its storage, for the tests of storage across
// runs: opens the address with the data folder, prints the address of every page that
// finishes loading, and ends (releasing the window system as the program does) once a
// page's address contains "done".
//
//   web_view_run <address> <data folder>   ("" for none: an ephemeral view)
#include <cstdio>
#include <string>

#include "platform/host_window.h"
#include "platform/text.h"

namespace {

bool gDone = false;

void OnLoadFinished(const std::string& address) {
    std::printf("%s\n", address.c_str());
    std::fflush(stdout);
    if (address.find("done") != std::string::npos)
        gDone = true;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace fernhollow;
    if (argc != 3 || !InitWindowSystem())
        return 2;
    HostWindow* window = OpenHostWindow(u"storage run", 0, 0, 320, 200, WindowFrame{});
    WebViewBehaviour behaviour;
    behaviour.ephemeral = false;
    behaviour.dataFolder = argv[2];
    WebView* view =
        CreateWebView(window, 0, 0, 320, 200, Utf8ToUtf16(argv[1]), std::string(), behaviour);
    if (view == nullptr)
        return 2;
    SetLoadFinishedHandler(view, OnLoadFinished);
    WindowEvent event;
    for (int waits = 0; !gDone && waits < 600; ++waits) WaitWindowEvent(50, &event);
    ReleaseWindowSystem();
    return gDone ? 0 : 1;
}
