#include "pack/entry_key.h"

#include "platform/text.h"

namespace fernhollow {

std::u16string EntryKey(std::u16string_view path) {
    const char16_t separator = path.find(u'\\') != std::u16string_view::npos ? u'\\' : u'/';
    std::u16string stripped;
    stripped.reserve(path.size());
    for (char16_t c : path) {
        if (c != separator)
            stripped.push_back(c);
    }
    return UpperCase(stripped);
}

}  // namespace fernhollow
