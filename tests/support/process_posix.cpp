/*
 * Picks the parent's process id when gtest's internal flag marks a death test's child.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/process.h"

namespace fernhollow::test {

long TestOwnerProcess() {
    const bool deathTestChild = !GTEST_FLAG_GET(internal_run_death_test).empty();
    return static_cast<long>(deathTestChild ? ::getppid() : ::getpid());
}

}  // namespace fernhollow::test
