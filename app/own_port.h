// The port of a program of one's own: on 127.0.0.1, the same from run to run (the page's
// origin, and with it its storage, depends on it).
#pragma once

#include <string>

namespace fernhollow {

// Ports are chosen from [kFirstOwnPort, kFirstOwnPort + kOwnPortCount).
inline constexpr int kFirstOwnPort = 20000;
inline constexpr int kOwnPortCount = 40000;

// Where the search starts for a program of this name (FNV-1a of the name).
int PortDerivedFromName(const std::string& programName);

// The port remembered in configFolder ("port" file) when it is free, else the first free
// port at or after the one derived from the name (wrapping within the range; at most a
// few hundred tried). 0 when none is free.
int ChooseOwnPort(const std::string& configFolder, const std::string& programName);

// Remembers the port bound for the next start. configFolder "" remembers nothing.
void RememberOwnPort(const std::string& configFolder, int port);

}  // namespace fernhollow
