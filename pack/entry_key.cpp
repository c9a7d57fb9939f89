#include "entry_key.h"

#include "platform/text.h"

namespace fernhollow {

void EntryKeyInto(std::u16string_view path, std::u16string& key) {
    const char16_t separator = path.find(u'\\') != std::u16string_view::npos ? u'\\' : u'/';
    key.resize(path.size());
    std::size_t length = 0;
    // Pack paths are mostly ASCII: their upper case needs no trip through ICU. Every unit
    // is written; the position moves on past all but separators, which the next overwrites.
    char16_t seen = 0;  // every unit's bits, or'ed: below 0x80 when all are ASCII
    for (char16_t c : path) {
        const bool lower = c >= u'a' && c <= u'z';
        key[length] = static_cast<char16_t>(c - (lower ? u'a' - u'A' : 0));
        length += c != separator ? 1 : 0;
        seen |= c;
    }
    key.resize(length);
    if (seen >= 0x80)
        key = UpperCase(key);
}

std::u16string EntryKey(std::u16string_view path) {
    std::u16string key;
    EntryKeyInto(path, key);
    return key;
}

}  // namespace fernhollow
