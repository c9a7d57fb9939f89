// Secure configuration: HTTP on port 8080 and TLS on port 443, the web view on TLS.
#include "app/startup_constants.h"

namespace fernhollow {

const char16_t kListeningPorts[] = u"8080,443s";
const char16_t kSslCertificateName[] = u"ssl_cert.pem";
const char16_t kStartAddress[] = u"https://127.0.0.1:443/";

}  // namespace fernhollow
