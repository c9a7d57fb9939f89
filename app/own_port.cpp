/*
 * Picks a loopback port that tends to stay the same between runs. A valid remembered port is tried
 * first, then a bounded search starts at a port hashed from the program's name. The port is
 * written back by a separate call.
 */
#include "own_port.h"

#include <cstdint>
#include <fstream>

#include "platform/tcp_port.h"

namespace fernhollow {
namespace {

constexpr int kTries = 500;
constexpr char kLoopback[] = "127.0.0.1";

int RememberedPort(const std::string& configFolder) {
    int port = 0;
    if (!configFolder.empty())
        std::ifstream(configFolder + "port") >> port;
    // A missing or unreadable number leaves 0, which is out of range and means nothing is
    // remembered.
    return port >= kFirstOwnPort && port < kFirstOwnPort + kOwnPortCount ? port : 0;
}

}  // namespace

int PortDerivedFromName(const std::string& programName) {
    std::uint32_t hash = 2166136261u;
    for (const char c : programName) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    // An empty name keeps the starting hash: 2166136261 % 40000 is 16261, giving port 36261.
    return kFirstOwnPort + static_cast<int>(hash % kOwnPortCount);
}

int ChooseOwnPort(const std::string& configFolder, const std::string& programName) {
    if (const int remembered = RememberedPort(configFolder);
        remembered != 0 && TcpPortFree(kLoopback, remembered))
        return remembered;
    const int start = PortDerivedFromName(programName) - kFirstOwnPort;
    for (int i = 0; i < kTries; ++i) {
        // Wraps at the range's end: from offset 39999, port 59999 is followed by 20000.
        const int port = kFirstOwnPort + (start + i) % kOwnPortCount;
        if (TcpPortFree(kLoopback, port))
            return port;
    }
    return 0;
}

void RememberOwnPort(const std::string& configFolder, int port) {
    if (configFolder.empty())
        return;
    std::ofstream(configFolder + "port") << port << '\n';
}

}  // namespace fernhollow
