/*
 * Asks the system for the host name, giving an empty string when that fails.
 */
#include <unistd.h>

#include <array>

#include "platform/host_name.h"

namespace fernhollow {

std::string MachineHostName() {
    std::array<char, 256> name{};
    // The last byte stays zero, so even a cut name is terminated.
    if (gethostname(name.data(), name.size() - 1) != 0)
        return {};
    return name.data();
}

}  // namespace fernhollow
