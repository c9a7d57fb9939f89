// Text conversions at the program's boundaries. Inside the program text is UTF-16
// (std::u16string); CivetWeb, file names and the terminal take UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace fernhollow {

// UTF-8 bytes to UTF-16. Invalid byte sequences become U+FFFD; never fails.
std::u16string Utf8ToUtf16(std::string_view utf8);

// UTF-16 to UTF-8. Unpaired surrogates become U+FFFD; never fails.
std::string Utf16ToUtf8(std::u16string_view utf16);

// Unicode upper case of every letter (full case mapping, locale-independent),
// so "straße" becomes "STRASSE" and "é" becomes "É".
std::u16string UpperCase(std::u16string_view text);

// Shorthand for ASCII literals in code: U16("abc") == u"abc".
inline std::u16string U16(std::string_view ascii) {
    return Utf8ToUtf16(ascii);
}

}  // namespace fernhollow
