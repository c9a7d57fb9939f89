// UrlDecode, ParseParameters and the query filling on arbitrary input. The first byte
// chooses how the rest becomes text: as UTF-8 (what CivetWeb hands over) or as raw
// UTF-16 code units, unpaired surrogates included (what a hook may pass on).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/text.h"
#include "server/request_data.h"

using fernhollow::RequestData;

namespace {

void Check(bool condition) {
    if (!condition)
        std::abort();
}

std::size_t Fields(const std::u16string& text) {
    std::size_t count = 1;
    for (char16_t c : text) count += c == u'&';
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const bool asUtf16 = (data[0] & 1) != 0;
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    std::u16string text;
    if (asUtf16) {
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
            text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                 static_cast<unsigned char>(bytes[i + 1]) << 8));
        }
    } else {
        text = fernhollow::Utf8ToUtf16(bytes);
    }

    // Decoding never lengthens a text: every escape, '+' and character yields at most
    // the code units it came from.
    const std::u16string decoded = fernhollow::UrlDecode(text);
    Check(decoded.size() <= text.size());

    RequestData request;
    fernhollow::ParseParameters(text, request);
    Check(!request.parameters.empty());
    Check(request.parameters.size() <= Fields(text));
    for (const auto& [key, element] : request.parameters) Check(key == element.name);

    if (!asUtf16) {
        RequestData query;
        const std::string terminated = bytes.substr(0, bytes.find('\0'));
        fernhollow::FillRequestQuery(terminated.c_str(), query);
        if (terminated.empty()) {
            Check(query.query.empty() && query.parameters.empty());
        } else {
            Check(query.parameters.size() <= Fields(query.query));
        }
    }
    return 0;
}
