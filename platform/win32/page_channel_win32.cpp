// The page channel on Windows is not wired to the WebBrowser control yet: no script is
// given to its pages and nothing reaches the host (page_channel.h).
#include "platform/page_channel.h"

namespace fernhollow {

struct PageReply {};

void SetPageChannel(PageChannel) {}

std::string PageChannelPostExpression() {
    return "Promise.reject(new Error(\"no channel to the program in this window\"))";
}

void ReplyToPage(PageReply*, const std::string&) {}

void RunInPage(WebView*, const std::string&) {}

}  // namespace fernhollow
