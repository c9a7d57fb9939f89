// The settings of one program that are not CivetWeb options: one record, filled by the
// source fernhollow_add_program generates from its keywords (the demo programs pass
// theirs the same way), read by the host and the server.
#pragma once

#include <string>
#include <vector>

namespace fernhollow {

struct ProgramSettings {
    // ALLOW_ORIGINS: origins besides the program's own ("https://app.example",
    // "http://127.0.0.1:5173") whose pages may read the program's answers and send it
    // requests that change state. Serialised form: scheme://host[:port], no path.
    std::vector<std::string> allowedOrigins;
    // ALLOWED_HOSTS: host names besides IP literals, localhost and the machine's own
    // names that requests may address in their Host header.
    std::vector<std::string> allowedHosts;
};

}  // namespace fernhollow
