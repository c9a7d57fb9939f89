// The machine's own host name, as other machines on the network may address it.
#pragma once

#include <string>

namespace fernhollow {

// The machine's host name (gethostname; on Windows the DNS host name), "" when the system
// gives none.
std::string MachineHostName();

}  // namespace fernhollow
