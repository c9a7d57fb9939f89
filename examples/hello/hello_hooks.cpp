// hello talks with its page: a function the page calls, an event each second, and a route
// that answers JSON (GET /greeting.json?name=..., POST /api/greeting with a JSON body).
#include <chrono>
#include <thread>

#include "fernhollow/bridge.h"
#include "fernhollow/program_hooks.h"

namespace {

nlohmann::json Greeting(const std::string& name) {
    return {{"greeting", "Hello, " + name + "!"}};
}

}  // namespace

void fernhollow::FillProgramHooks(ProgramHooks&) {
    Bind("greet",
         [](const nlohmann::json& args) { return Greeting(args.at(0).get<std::string>()); });
    Route("GET", "/greeting.json", [](const Request& request) {
        const auto name = request.query.find("name");
        return JsonResponse(Greeting(name != request.query.end() ? name->second : "world"));
    });
    Route("POST", "/api/greeting", [](const Request& request) {
        const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
        if (!body.is_object() || !body.contains("name") || !body["name"].is_string())
            return JsonResponse({{"error", "send {\"name\": \"...\"}"}}, 400);
        return JsonResponse(Greeting(body["name"].get<std::string>()));
    });
    // The page's counter: one event a second, for as long as the program runs.
    std::thread([] {
        for (int count = 1;; ++count) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            Emit("tick", {{"count", count}});
        }
    }).detach();
}
