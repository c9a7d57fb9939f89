// Why a server did not start, in words for the start failure box.
#pragma once

#include <string>

#include "server/server_config.h"

namespace fernhollow {

// The first cause found: a listening port that another program holds, a certificate
// file that cannot be read; else a pointer to the error log, which has CivetWeb's words.
std::u16string StartFailureReason(const ServerConfig& config, const std::u16string& logFolder);

}  // namespace fernhollow
