/*
 * Checks whether standard input, or otherwise standard error, is a terminal.
 */
#include <unistd.h>

#include "platform/terminal.h"

namespace fernhollow {

bool IsTerminal(StandardStream stream) {
    return isatty(stream == StandardStream::Input ? STDIN_FILENO : STDERR_FILENO) == 1;
}

}  // namespace fernhollow
