#include <io.h>

#include "platform/terminal.h"

namespace fernhollow {

// The C runtime's descriptors 0 and 2; _isatty answers non-zero (not 1) for a console.
bool IsTerminal(StandardStream stream) {
    return _isatty(stream == StandardStream::Input ? 0 : 2) != 0;
}

}  // namespace fernhollow
