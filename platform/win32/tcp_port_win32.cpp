/*
 * Tests a TCP port by really binding and listening on a short-lived socket, so the answer holds
 * only for that moment; a failure of Winsock itself also reads as not free.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/tcp_port.h"

namespace fernhollow {

bool TcpPortFree(const std::string& ipv4Address, int port) {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    // An empty address keeps INADDR_ANY, all interfaces; text that is no IPv4 address gives false.
    bool free =
        ipv4Address.empty() || InetPtonA(AF_INET, ipv4Address.c_str(), &address.sin_addr) == 1;
    const SOCKET probe = free ? socket(AF_INET, SOCK_STREAM, IPPROTO_TCP) : INVALID_SOCKET;
    if (probe == INVALID_SOCKET) {
        free = false;
    } else {
        // As CivetWeb binds on Windows: exclusively, so a port another program holds fails.
        const BOOL on = TRUE;
        setsockopt(probe, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                   sizeof on);
        free = bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
               listen(probe, 1) == 0;
        closesocket(probe);
    }
    // Balances the successful WSAStartup, which Winsock counts per process.
    WSACleanup();
    return free;
}

}  // namespace fernhollow
