/*
 * Lower-cases text and counts its code points with ICU, going through UTF-16 only when a byte is
 * at or above 0x80. name_key first validates UTF-8 and, for invalid bytes, falls back to
 * lower-casing ASCII letters only.
 */
#include "common/text.hpp"

#include <cstdint>

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace tolvanex {

namespace {

bool is_ascii(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

bool is_valid_utf8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < length;) {
        UChar32 c;
        // U8_NEXT advances i past one sequence and sets c negative when that sequence is
        // ill-formed.
        U8_NEXT(bytes, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

std::string ascii_lower_case(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        // Bytes at or above 0x80 lie outside 'A' to 'Z' whatever char's signedness, so multibyte
        // sequences pass through unchanged.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

}  // namespace

std::string name_key(std::string_view name) {
    return is_valid_utf8(name) ? lower_case(name) : ascii_lower_case(name);
}

std::string lower_case(std::string_view text) {
    // The common case of camera file names, without a round trip through UTF-16.
    if (is_ascii(text)) return ascii_lower_case(text);
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale applies no language-specific rules such as Turkish dotless i.
    unicode.toLower(icu::Locale::getRoot());
    std::string result;
    unicode.toUTF8String(result);
    return result;
}

std::size_t code_point_count(std::string_view text) {
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    return static_cast<std::size_t>(unicode.countChar32());
}

}  // namespace tolvanex
