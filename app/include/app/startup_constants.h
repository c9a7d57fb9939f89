// The start-up constants of one program. fernhollow_add_program (cmake/) generates the
// source that defines them from its arguments, one per program; the host (main.cpp) reads
// them and nothing else tells two programs apart.
#pragma once

#include <cstdint>

#include "server/program_settings.h"

namespace fernhollow {

// Window title before the listening-port text, and after it (" (from disk)" in a
// development build, else "").
extern const char16_t kTitle[];
extern const char16_t kTitleEnd[];

// CivetWeb's listening_ports value; also part of the window title.
extern const char16_t kListeningPorts[];

// File name of the TLS certificate (with its private key) in the program folder, or ""
// when the program serves no TLS port.
extern const char16_t kSslCertificateName[];

// Where the web view goes at start.
extern const char16_t kStartAddress[];

// The site folder's name: the pack's root, put before every request path.
extern const char16_t kSiteRoot[];

// Development build: the site folder's absolute path, served from disk. "" when the site
// is served from the linked-in pack.
extern const char16_t kSiteFolder[];

// The program's settings beyond the constants above (server/program_settings.h).
ProgramSettings ThisProgramSettings();

// The linked-in pack; null and 0 in a development build.
const std::uint8_t* ProgramPackData();
std::int32_t ProgramPackSize();

}  // namespace fernhollow
