// The demo programs' hooks: the data query, form posts and silent error pages
// (demo_handlers.h).
#include "demo_handlers.h"
#include "fernhollow/program_hooks.h"

namespace fernhollow {

void FillProgramHooks(ProgramHooks& hooks) {
    hooks.queryHandler = DemoQueryHandler;
    hooks.postHandler = DemoPostHandler;
    hooks.errorHandler = DemoErrorHandler;
}

}  // namespace fernhollow
