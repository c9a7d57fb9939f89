/*
 * Tests a TCP port by binding and listening on a probe socket, then closing it, so the answer
 * holds only for that moment.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include "platform/tcp_port.h"

namespace fernhollow {

bool TcpPortFree(const std::string& ipv4Address, int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    // An empty address means every interface; text that is not a dotted IPv4 address returns
    // false.
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (!ipv4Address.empty() && inet_pton(AF_INET, ipv4Address.c_str(), &address.sin_addr) != 1)
        return false;
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return false;
    // As CivetWeb binds: a port whose last connections linger in TIME_WAIT is free.
    const int on = 1;
    setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // With SO_REUSEADDR, Linux can let two sockets bind one port while neither listens, so listen
    // is tried too.
    const bool free =
        bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        listen(probe, 1) == 0;
    close(probe);
    return free;
}

}  // namespace fernhollow
