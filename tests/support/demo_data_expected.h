// The demo data the programs answer data queries with, as the tests expect it.
#pragma once

#include <string>

namespace fernhollow::test {

// The 718-byte JSON list built from the product table, independently of the program's
// literal: "[\r\n", one {"text":...,"group":...} object per product joined by ",\n", "\n]".
std::string ExpectedDemoData();

}  // namespace fernhollow::test
