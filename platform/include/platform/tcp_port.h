// Whether a TCP port can be had: a server of ours is about to listen there.
#pragma once

#include <string>

namespace fernhollow {

// True when a listening socket could be bound to ipv4Address:port now (nothing else
// listens there); "" stands for every interface. The probe is closed again at once.
bool TcpPortFree(const std::string& ipv4Address, int port);

}  // namespace fernhollow
