// The site pack, linked into the executable's read-only data as one block by the
// assembler file the build generates (linked_pack.S.in).
#pragma once

#include <cstdint>

extern "C" {
extern const std::uint8_t fernhollow_linked_pack_begin[];
extern const std::uint8_t fernhollow_linked_pack_end[];
}

namespace fernhollow {

inline const std::uint8_t* LinkedPackData() {
    return fernhollow_linked_pack_begin;
}

inline std::int32_t LinkedPackSize() {
    return static_cast<std::int32_t>(fernhollow_linked_pack_end - fernhollow_linked_pack_begin);
}

}  // namespace fernhollow
