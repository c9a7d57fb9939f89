// Start and stop of the embedded CivetWeb server.
#pragma once

#include <civetweb.h>

#include <cstdint>
#include <string>

#include "server/server_config.h"

namespace fernhollow {

// The options and values of config that follow from config.program, as the host sets them
// before StartServer: without the fixed head, kept-alive connections (an idle one frees
// its worker after 5 s) whose heads and bodies go out at once (no Nagle delay), and, where
// the window starts each run with an empty HTTP cache, files other than pages reusable
// from it for kOwnFileMaxAgeSeconds. With the fixed head nothing changes.
void SetServingOptions(ServerConfig& config, bool windowStartsWithEmptyHttpCache);

// How long a program of one's own lets a file other than a page be reused unasked: long
// enough for a session's revisits, short enough for an outside browser after a rebuild.
constexpr std::uint32_t kOwnFileMaxAgeSeconds = 600;

// Builds the content-type table, starts CivetWeb with the option list of config.options
// (BuildOptionList), writes the browser-emulation value (also when the start failed) and
// registers DispatchRequest for "/". Once CivetWeb runs, the pack image (packData,
// packSize) is declared lasting until StopServer (pack/shared_index.h), so requests
// share one parsed index. Returns the context (also kept in serverContext), or null when
// CivetWeb did not start or the registration failed. Main thread, once.
mg_context* StartServer(ServerConfig& config);

// Stops CivetWeb (waiting for all its threads), withdraws the image's declaration,
// releases the library and removes the emulation value. Always 0. Must not run on a CivetWeb worker
// thread.
std::int32_t StopServer(ServerConfig& config);

// Registers handler for uri with the record's address as callback data. 1 when
// registered; 0 when uri is already in requestHandlers (nothing changes); -1 without a
// server context (the entry is kept, CivetWeb ignores the registration).
std::int32_t RegisterRequestHandler(ServerConfig& config, mg_request_handler handler,
                                    const std::u16string& uri);

}  // namespace fernhollow
