// Text conversions: malformed input must come out as U+FFFD (one per maximal invalid
// subsequence), never be dropped or passed through; upper case must cover every letter.
#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>

namespace fernhollow {
namespace {

// Shared by both directions: the decoding test feeds in utf8 and expects utf16, the encoding test
// does the reverse. Strings with a length are used instead of plain pointers so that an embedded
// NUL can be part of a row.
struct Utf8Case {
    const char* name;
    std::string utf8;
    std::u16string utf16;
};

TEST(Utf8ToUtf16, DecodesValidAndReplacesInvalidSequences) {
    // The number of U+FFFD depends on how far a sequence could still have been valid. E2 82 is a
    // good start of three bytes, so cut short it gives one. C0 can start nothing, so C0 AF gives
    // two. After ED the next byte may be at most 9F, and after F4 at most 8F, so ED A0 80 gives
    // three and F4 90 80 80 gives four.
    const Utf8Case cases[] = {
        {"empty", "", u""},
        {"ascii", "www\\index.html", u"www\\index.html"},
        {"two-byte", "caf\xc3\xa9", u"caf\u00e9"},
        {"three-byte", "\xe2\x82\xac", u"\u20ac"},
        {"four-byte becomes a surrogate pair", "\xf0\x9f\x98\x80", u"\U0001F600"},
        {"embedded NUL is kept", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        {"lone continuation byte", "a\x80z", u"a\ufffdz"},
        {"byte that never occurs", "\xff", u"\ufffd"},
        {"truncated three-byte sequence at the end", "x\xe2\x82", u"x\ufffd"},
        {"truncated sequence before ASCII", "\xe2\x82q", u"\ufffdq"},
        {"overlong encoding of '/'", "\xc0\xaf", u"\ufffd\ufffd"},
        {"encoded surrogate", "\xed\xa0\x80", u"\ufffd\ufffd\ufffd"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", u"\ufffd\ufffd\ufffd\ufffd"},
        {"valid text around damage", "\xc3\xa9\xff\xc3\xa9", u"\u00e9\ufffd\u00e9"},
    };
    for (const Utf8Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16);
    }
}

TEST(Utf16ToUtf8, EncodesAndReplacesUnpairedSurrogates) {
    const Utf8Case cases[] = {
        {"empty", "", u""},
        {"BMP", "caf\xc3\xa9 \xe2\x82\xac", u"caf\u00e9 \u20ac"},
        {"surrogate pair", "\xf0\x9f\x98\x80", u"\U0001F600"},
        {"lone high surrogate",
         "a\xef\xbf\xbd"
         "b",
         std::u16string{u'a', char16_t(0xD800), u'b'}},
        {"lone low surrogate at the end", "a\xef\xbf\xbd", std::u16string{u'a', char16_t(0xDC00)}},
        {"reversed pair", "\xef\xbf\xbd\xef\xbf\xbd",
         std::u16string{char16_t(0xDC00), char16_t(0xD800)}},
    };
    for (const Utf8Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
    }
}

TEST(Utf16ToUtf8, RoundTripsEveryScalarValueClass) {
    // Sits on the edges where the UTF-8 length changes: U+07FF is the last two-byte value, U+0800
    // needs three bytes, and U+10000 is the first with four bytes and a surrogate pair. U+10FFFF
    // is the highest code point.
    std::u16string text = u"A\u00ff\u0100\u07ff\u0800\uffef\U00010000\U0010FFFF";
    EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(text)), text);
}

TEST(UpperCase, MapsEveryLetterLocaleIndependently) {
    struct Case {
        const char* name;
        std::u16string in;
        std::u16string out;
    } cases[] = {
        {"empty", u"", u""},
        {"ascii path", u"www\\assets\\main.css", u"WWW\\ASSETS\\MAIN.CSS"},
        {"digits and punctuation unchanged", u"0-9_.~ \\/", u"0-9_.~ \\/"},
        {"sharp s expands", u"stra\u00dfe", u"STRASSE"},
        {"latin accents", u"\u00e9\u00e8\u00ff", u"\u00c9\u00c8\u0178"},
        {"dotless and dotted i, not Turkish rules", u"i\u0131", u"II"},
        {"greek final sigma", u"\u03c3\u03c2", u"\u03a3\u03a3"},
        {"cyrillic", u"\u044f\u0436", u"\u042f\u0416"},
        {"ligature expands", u"\ufb01le", u"FILE"},
        {"titlecase digraph", u"\u01c6", u"\u01c4"},
        {"outside the BMP (Deseret)", u"\U00010428", u"\U00010400"},
        {"already upper", u"ABC\u00c9", u"ABC\u00c9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UpperCase(c.in), c.out);
    }
}

TEST(U16, ConvertsAsciiLiterals) {
    EXPECT_EQ(U16("Quoddle"), u"Quoddle");
}

}  // namespace
}  // namespace fernhollow
