// Bound functions, events and routes for the page's checks; the page sends what it saw
// to POST /results, which prints it for the test.
#include <chrono>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "fernhollow/bridge.h"
#include "fernhollow/program_hooks.h"

// Registers the functions the page calls by name and the HTTP routes it requests. Most handlers
// hand back what they were given, so the page can compare both directions. The probe function and
// the /results route also print a line to stdout, flushed at once because piped output is
// otherwise held in a buffer.
void fernhollow::FillProgramHooks(ProgramHooks&) {
    Bind("add", [](const nlohmann::json& args) {
        return args.at(0).get<double>() + args.at(1).get<double>();
    });
    Bind("echo", [](const nlohmann::json& args) { return args; });
    Bind("fail",
         [](const nlohmann::json&) -> nlohmann::json { throw std::runtime_error("it failed: ß"); });
    Bind("probe", [](const nlohmann::json&) {
        std::printf("CALLED probe\n");
        std::fflush(stdout);
        return true;
    });
    Bind("startTicks", [](const nlohmann::json&) {
        static std::once_flag once;
        // However often the page calls startTicks, one thread emits n = 1 to 5, about 100 ms
        // apart. Joining it would delay the reply by some 500 ms, and destroying it while joinable
        // would end the program.
        std::call_once(once, [] {
            std::thread([] {
                for (int i = 1; i <= 5; ++i) {
                    Emit("tick", {{"n", i}});
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
            }).detach();
        });
        return true;
    });
    Route("POST", "/results", [](const Request& request) {
        std::printf("RESULTS %s\n", request.body.c_str());
        std::fflush(stdout);
        return JsonResponse({{"ok", true}});
    });
    Route("POST", "/api/echo", [](const Request& request) {
        return JsonResponse({{"body", request.body}, {"type", request.headers.at("content-type")}});
    });
    Route("GET", "/api/info", [](const Request& request) {
        return JsonResponse({{"path", request.path}, {"query", request.query}});
    });
}
