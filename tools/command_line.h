// fernpack's argument parsing: positional arguments and "--name[=value]" options.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fernhollow::tools {

struct OptionDef {
    std::string_view name;  // with the leading "--"
    bool takesValue;
};

struct ParsedArgs {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> options;  // (name, value), as given
    std::string problem;                                       // non-empty on misuse

    // The value of the last occurrence of option `name`; null when it was not given.
    const std::string* Option(std::string_view name) const;
};

// Splits argv[first...] into positional arguments and the options in `known`. Options may
// stand anywhere, as "--name value" or "--name=value"; "--" ends them. Parsing stops at
// the first misuse (an unknown option, a missing or unwanted value), which `problem`
// names.
ParsedArgs ParseArgs(int argc, char** argv, int first, const std::vector<OptionDef>& known);

// Parses the whole of `text` as a decimal number within [low, high] into `result`; false
// (result unchanged) for anything else.
bool ParseInt(const std::string& text, int low, int high, int& result);

}  // namespace fernhollow::tools
