// On Windows a death test's child learns its parent from gtest's own flag, whose fourth
// field is the parent's process id ("file|line|index|parent pid|event|pipe").
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>

#include "tests/support/process.h"

namespace fernhollow::test {

long TestOwnerProcess() {
    const std::string flag = GTEST_FLAG_GET(internal_run_death_test);
    if (flag.empty())
        return static_cast<long>(GetCurrentProcessId());
    std::size_t at = 0;
    for (int field = 0; field < 3 && at != std::string::npos; ++field) {
        at = flag.find('|', at);
        if (at != std::string::npos)
            ++at;
    }
    return at == std::string::npos ? 0 : std::strtol(flag.c_str() + at, nullptr, 10);
}

}  // namespace fernhollow::test
