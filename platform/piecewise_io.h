// The loop both file layers run to read or write a whole span in pieces, for the File
// implementations only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fernhollow {

// Moves up to `size` bytes piece by piece: `piece(done)` moves the next piece (at most
// size - done bytes, starting `done` bytes in) and returns how many bytes it moved, 0 at
// the end of the file, or a negative number on an error. The loop stops at the first
// piece that moves nothing; the result is the number of bytes moved.
template <class Piece>
std::size_t MoveInPieces(std::size_t size, Piece piece) {
    std::size_t done = 0;
    while (done < size) {
        const std::int64_t n = piece(done);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

}  // namespace fernhollow
