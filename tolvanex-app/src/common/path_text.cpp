#include "common/path_text.hpp"

#include <algorithm>
#include <unicode/unistr.h>

namespace tolvanex {

namespace {

bool ascii(const std::string& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The bytes with every invalid UTF-8 sequence replaced by U+FFFD.
std::string valid_utf8(const std::string& bytes) {
    if (ascii(bytes)) return bytes;
    const icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size())));
    std::string text;
    unicode.toUTF8String(text);
    return text;
}

}  // namespace

std::string path_text(const std::filesystem::path& path) {
    const std::string text = valid_utf8(path.native());
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // U+0080 to U+009F are 0xC2 followed by 0x80 to 0x9F in valid UTF-8.
        const bool c1 = byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (byte < 0x20 || byte == 0x7F || c1) {
            shown += "\uFFFD";
            if (c1) ++i;
        } else {
            shown += text[i];
        }
    }
    return shown;
}

bool utf8_path(const std::filesystem::path& path) { return valid_utf8(path.native()) == path.native(); }

}  // namespace tolvanex
