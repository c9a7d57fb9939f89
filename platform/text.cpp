#include "platform/text.h"

#include <unicode/ustring.h>

#include <climits>

namespace fernhollow {

namespace {

// ICU measures in int32_t; longer texts are converted in slices by the callers' nature
// (no text in this program comes near 2 GiB), so a longer one is cut rather than overflowed.
int32_t IcuLength(size_t n) {
    return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
    if (utf8.empty())
        return {};
    std::u16string out(utf8.size(), u'\0');  // UTF-16 never needs more units than UTF-8 bytes
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), IcuLength(out.size()), &length,
                         utf8.data(), IcuLength(utf8.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status))
        return {};
    out.resize(static_cast<size_t>(length));
    return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
    if (utf16.empty())
        return {};
    std::string out(utf16.size() * 3, '\0');  // at most 3 bytes per UTF-16 unit
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), IcuLength(out.size()), &length,
                       reinterpret_cast<const UChar*>(utf16.data()), IcuLength(utf16.size()),
                       0xFFFD, nullptr, &status);
    if (U_FAILURE(status))
        return {};
    out.resize(static_cast<size_t>(length));
    return out;
}

std::u16string UpperCase(std::u16string_view text) {
    if (text.empty())
        return {};
    const UChar* source = reinterpret_cast<const UChar*>(text.data());
    const int32_t sourceLength = IcuLength(text.size());
    std::u16string out(text.size(), u'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        // The root locale ("") gives the locale-independent mapping.
        int32_t length = u_strToUpper(reinterpret_cast<UChar*>(out.data()), IcuLength(out.size()),
                                      source, sourceLength, "", &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<size_t>(length), u'\0');
            continue;
        }
        if (U_FAILURE(status))
            return std::u16string(text);
        out.resize(static_cast<size_t>(length));
        return out;
    }
    return std::u16string(text);
}

}  // namespace fernhollow
