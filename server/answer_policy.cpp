#include "answer_policy.h"

#include <civetweb_ext.h>

#include <string_view>

namespace fernhollow {

bool AnswerEndsConnection(mg_connection* connection) {
    if (fernhollow_keeps_alive(connection) == 0)
        return true;
    if (fernhollow_connections_waiting(connection) == 0)
        return false;
    fernhollow_close_after_request(connection);
    return true;
}

std::string CacheControlLine(const std::u16string& contentType, std::uint32_t maxAgeSeconds) {
    const std::u16string_view type(contentType);
    const bool document =
        type.substr(0, 9) == u"text/html" || type.substr(0, 21) == u"application/xhtml+xml";
    if (document || maxAgeSeconds == 0)
        return "Cache-Control: no-cache\r\n";
    return "Cache-Control: private, max-age=" + std::to_string(maxAgeSeconds) + "\r\n";
}

}  // namespace fernhollow
