// Plain configuration: HTTP on port 8080 only.
#include "app/startup_constants.h"

namespace fernhollow {

const char16_t kListeningPorts[] = u"8080";
const char16_t kSslCertificateName[] = u"";
const char16_t kStartAddress[] = u"http://127.0.0.1:8080/";

}  // namespace fernhollow
