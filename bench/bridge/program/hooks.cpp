// One answer three ways: a bound function, and the same JSON from a query hook (the
// anchor: what a program did before the bridge); the page's figures come back to
// POST /results and are printed.
#include <cstdio>
#include <string>

#include "fernhollow/bridge.h"
#include "fernhollow/program_hooks.h"

namespace {

const nlohmann::json kAnswer = {{"id", 7}, {"name", "fern"}, {"tags", {"a", "b"}}};

std::int32_t AnswerHook(mg_connection* connection, fernhollow::RequestData* request) {
    if (request->path != u"\\answer.json")
        return 0;
    static const std::string json = kAnswer.dump();
    return fernhollow::SendDataOrFile(connection, u"answer.json",
                                      reinterpret_cast<const std::uint8_t*>(json.data()),
                                      static_cast<std::int32_t>(json.size())) > 0
               ? 200
               : 500;
}

}  // namespace

void fernhollow::FillProgramHooks(ProgramHooks& hooks) {
    hooks.queryHandler = AnswerHook;
    Bind("answer", [](const nlohmann::json&) { return kAnswer; });
    Route("POST", "/results", [](const Request& request) {
        std::printf("RESULTS %s\n", request.body.c_str());
        std::fflush(stdout);
        return JsonResponse(true);
    });
}
