/*
 * Turns raw program arguments into positional strings and name/value pairs, going by a table of
 * known options from the caller. ParseArgs keeps options in the order given and leaves misuse as
 * text in `problem`, so a caller tests that before it uses the rest. Option then looks up a name,
 * and ParseInt converts a value that has to be a number.
 */
#include "command_line.h"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace fernhollow::tools {

const std::string* ParsedArgs::Option(std::string_view name) const {
    const std::string* found = nullptr;
    for (const auto& [key, value] : options) {
        if (key == name)
            found = &value;  // the last one given counts
    }
    return found;
}

ParsedArgs ParseArgs(int argc, char** argv, int first, const std::vector<OptionDef>& known) {
    ParsedArgs out;
    bool optionsEnded = false;
    for (int i = first; i < argc; ++i) {
        std::string arg = argv[i];
        // Only a leading "--" makes an option, so "-", "-5" and an empty argument are all
        // positional.
        if (optionsEnded || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
            out.positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = arg;
        std::string value;
        bool hasValue = false;
        if (size_t eq = arg.find('='); eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            hasValue = true;
        }
        auto def = std::find_if(known.begin(), known.end(),
                                [&](const OptionDef& d) { return d.name == name; });
        if (def == known.end()) {
            out.problem = "unknown option " + name;
            return out;
        }
        if (def->takesValue && !hasValue) {
            if (i + 1 >= argc) {
                out.problem = "option " + name + " needs a value";
                return out;
            }
            // The next argument is taken whatever it looks like: "--level -1" gives "-1", and
            // "--level --jobs" gives "--jobs" as the level.
            value = argv[++i];
        } else if (!def->takesValue && hasValue) {
            out.problem = "option " + name + " takes no value";
            return out;
        }
        out.options.emplace_back(name, value);
    }
    return out;
}

bool ParseInt(const std::string& text, int low, int high, int& result) {
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that does not fit, so "12x" yields 12 without an
    // error; comparing `end` is what rejects it.
    if (error != std::errc() || end != text.data() + text.size())
        return false;
    if (value < low || value > high)
        return false;
    result = value;
    return true;
}

}  // namespace fernhollow::tools
