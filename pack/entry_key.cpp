#include "pack/entry_key.h"

#include "platform/text.h"

namespace fernhollow {

std::u16string EntryKey(std::u16string_view path) {
    const char16_t separator = path.find(u'\\') != std::u16string_view::npos ? u'\\' : u'/';
    std::u16string key(path.size(), u'\0');
    std::size_t length = 0;
    // Pack paths are mostly ASCII: their upper case needs no trip through ICU.
    bool ascii = true;
    for (char16_t c : path) {
        if (c == separator)
            continue;
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - (u'a' - u'A'));
        ascii = ascii && c < 0x80;
        key[length++] = c;
    }
    key.resize(length);
    if (!ascii)
        return UpperCase(key);
    return key;
}

}  // namespace fernhollow
