// Emit, in an object of its own: a program that calls it links this object, whose start
// marks the bridge as in use, so its page gets the bridge's script; a program that never
// emits (nor binds) gets none.
#include "server/bridge_internal.h"

namespace fernhollow {
namespace {

const bool kEventsInUse = (MarkEventsInUse(), true);

}  // namespace

void Emit(std::string_view event, const nlohmann::json& data) {
    (void)kEventsInUse;
    if (const EventSink sink = CurrentEventSink())
        sink(std::string(event),
             data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace fernhollow
