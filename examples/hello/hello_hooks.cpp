// hello's one hook: /greeting.json?name=... answers {"greeting":"Hello, <name>!"}.
#include <string>

#include "fernhollow/program_hooks.h"
#include "platform/text.h"

namespace {

std::int32_t Greeting(mg_connection* connection, fernhollow::RequestData* request) {
    if (request->path != u"\\greeting.json")
        return 0;  // not ours: the site answers
    std::u16string name = u"world";
    if (const auto field = request->parameters.find(u"name"); field != request->parameters.end())
        name = field->second.value;
    std::string json = "{\"greeting\":\"Hello, ";
    for (char c : fernhollow::Utf16ToUtf8(name))
        if (c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20)
            json += c;  // what JSON would need escaped is left out
    json += "!\"}";
    const auto* data = reinterpret_cast<const std::uint8_t*>(json.data());
    fernhollow::SendDataOrFile(connection, u"greeting.json", data,
                               static_cast<std::int32_t>(json.size()));
    return 200;
}

}  // namespace

void fernhollow::FillProgramHooks(ProgramHooks& hooks) {
    hooks.queryHandler = Greeting;
}
