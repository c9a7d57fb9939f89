/*
 * Looks for the cause of a failed start by testing the likely ones. StartFailureReason cuts
 * listening_ports at its commas, lets ParseEntry split each piece into address and port, and asks
 * TcpPortFree about them; after the ports it tries to open the certificate. The first cause found
 * ends the search, and the error log is named when none is.
 */
#include "start_failure.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <string_view>

#include "platform/tcp_port.h"
#include "platform/text.h"

namespace fernhollow {
namespace {

// The IPv4 address ("" for every interface) and port of one listening_ports entry
// ("8080", "127.0.0.1:8080", "443s", "+8080"); false for an IPv6 or unreadable entry.
bool ParseEntry(std::string_view entry, std::string& address, int& port) {
    while (!entry.empty() && std::isspace(static_cast<unsigned char>(entry.front())))
        entry.remove_prefix(1);
    // One loop takes suffix letters and blanks in whatever order they come, so "443s " becomes
    // "443".
    while (!entry.empty() && (entry.back() == 's' || entry.back() == 'r' ||
                              std::isspace(static_cast<unsigned char>(entry.back()))))
        entry.remove_suffix(1);
    if (!entry.empty() && entry.front() == '+')
        entry.remove_prefix(1);
    if (entry.empty() || entry.front() == '[')
        return false;
    const std::size_t colon = entry.rfind(':');
    address = colon == std::string_view::npos ? "" : std::string(entry.substr(0, colon));
    const std::string_view digits =
        colon == std::string_view::npos ? entry : entry.substr(colon + 1);
    port = 0;
    for (const char c : digits) {
        // Testing port before it grows keeps the int from overflowing: "99999999" stops at its
        // sixth digit, when port is 99999.
        if (!std::isdigit(static_cast<unsigned char>(c)) || port > 65535)
            return false;
        port = port * 10 + (c - '0');
    }
    return !digits.empty() && port > 0 && port <= 65535;
}

}  // namespace

std::u16string StartFailureReason(const ServerConfig& config, const std::u16string& logFolder) {
    const std::string ports = Utf16ToUtf8(config.options.listening_ports);
    for (std::size_t start = 0; start <= ports.size();) {
        const std::size_t comma = std::min(ports.find(',', start), ports.size());
        std::string address;
        int port = 0;
        // An entry that ParseEntry rejects is passed over, and the search goes on with the next
        // one.
        if (ParseEntry(std::string_view(ports).substr(start, comma - start), address, port) &&
            !TcpPortFree(address, port))
            return u"Port " + U16(std::to_string(port)) + u" is in use by another program.";
        start = comma + 1;
    }
    if (!config.options.ssl_certificate.empty() &&
        !std::ifstream(Utf16ToUtf8(config.options.ssl_certificate), std::ios::binary).good())
        return u"The certificate file " + config.options.ssl_certificate + u" cannot be read.";
    return u"The server did not start; " + logFolder + u"error.log says why.";
}

}  // namespace fernhollow
