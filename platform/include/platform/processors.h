// How many processors this process may run on: the ones its affinity allows (a process
// started under taskset sees only those), at least 1.
#pragma once

namespace fernhollow {

int UsableProcessors();

}  // namespace fernhollow
