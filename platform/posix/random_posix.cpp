/*
 * Fills a buffer from the system's random source; after a failure it may be partly filled.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstdint>

#include "platform/random.h"

namespace fernhollow {

bool FillRandom(void* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        // One call may return fewer bytes than asked, so each pass requests the rest.
        const ssize_t n = getrandom(static_cast<std::uint8_t*>(buffer) + done, size - done, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace fernhollow
