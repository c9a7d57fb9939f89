// The CivetWeb option list built from ServerOptions.
#pragma once

#include <string>
#include <vector>

#include "server/server_config.h"

namespace fernhollow {

// Number of option fields in ServerOptions.
inline constexpr int kOptionCount = 51;
// ServerOptions holds text fields only, so its size counts them: a field added to or
// removed from the record without this count (and the option table) fails to compile.
static_assert(sizeof(ServerOptions) == kOptionCount * sizeof(std::u16string),
              "kOptionCount must equal the number of fields of ServerOptions");

// Name/value pairs of every non-empty option (and of access_control_allow_origin, which
// goes empty when the record leaves it so), in alphabetical order of option name, as
// UTF-8 texts, followed by the terminating null slot. Owns its texts; slots() stays valid
// as long as the list lives and is not moved from.
class OptionList {
  public:
    OptionList() = default;
    OptionList(const OptionList&) = delete;
    OptionList& operator=(const OptionList&) = delete;
    OptionList(OptionList&&) = default;
    OptionList& operator=(OptionList&&) = default;

    // The array handed to mg_start: 2 * kOptionCount + 3 slots, null after the last value.
    const char** slots() { return slots_.data(); }
    // The name/value texts in list order (without the null slots).
    const std::vector<std::string>& texts() const { return texts_; }

  private:
    friend OptionList BuildOptionList(const ServerOptions& options);
    std::vector<std::string> texts_;
    std::vector<const char*> slots_;
};

OptionList BuildOptionList(const ServerOptions& options);

// The option names in alphabetical order (what BuildOptionList walks).
std::vector<std::string> OptionNamesInListOrder();

}  // namespace fernhollow
