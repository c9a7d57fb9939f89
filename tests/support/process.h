// The process a test's files belong to, across gtest's death tests.
#pragma once

namespace fernhollow::test {

// The id of the test process that runs the test: this process, or in a death test's child
// (which re-runs the test up to its EXPECT_EXIT) the parent that started it.
long TestOwnerProcess();

}  // namespace fernhollow::test
