// Random bytes from the operating system, for names that must not be guessed.
#pragma once

#include <cstddef>

namespace fernhollow {

// Fills `size` bytes of buffer with random bytes from the system's generator (getrandom on
// Linux, BCryptGenRandom on Windows); false when the system could not give them.
bool FillRandom(void* buffer, std::size_t size);

}  // namespace fernhollow
