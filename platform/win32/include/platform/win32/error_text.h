// The system's own text for a Win32 error code, for messages that give the reason.
#pragma once

#include <string>

namespace fernhollow {

// FormatMessageW's text for `error`, without its line end and final full stop; "error N"
// when the system has none.
std::u16string Win32ErrorText(unsigned long error);

}  // namespace fernhollow
