/*
 * Turns two serving keywords into three settings; stored compression is on exactly when fixedHead
 * is off.
 */
#include "server/program_settings.h"

namespace fernhollow {

void SetServingKeywords(ProgramSettings& settings, bool fixedHead, bool missingPathCloses) {
    settings.answerMissingPaths = !missingPathCloses;
    settings.fixedHead = fixedHead;
    settings.storedCompression = !fixedHead;
}

}  // namespace fernhollow
