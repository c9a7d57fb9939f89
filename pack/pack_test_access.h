// For the pack library's own tests: the object's layout (pack_layout.h, reached through
// Object(pack)), the library's internal functions (pack_internal.h) and the shared index
// (shared_index.h). No other caller includes any of them; nothing in the library includes
// this header.
#pragma once

#include "pack_internal.h"
#include "pack_layout.h"
#include "shared_index.h"
