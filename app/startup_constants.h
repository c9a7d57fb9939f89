// The three start-up constants that tell the two build configurations apart. Each
// configuration is one source file defining them (startup_plain.cpp, startup_secure.cpp);
// the build links exactly one of them into each executable.
#pragma once

namespace fernhollow {

// CivetWeb's listening_ports value; also ends the window title.
extern const char16_t kListeningPorts[];

// File name of the TLS certificate (with its private key) in the program folder, or ""
// when the configuration serves no TLS port.
extern const char16_t kSslCertificateName[];

// Where the web view goes at start.
extern const char16_t kStartAddress[];

}  // namespace fernhollow
