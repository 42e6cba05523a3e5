#include "common/path_text.hpp"

#include <algorithm>
#include <unicode/unistr.h>

namespace tolvanex {

std::string path_text(const std::filesystem::path& path) {
    const std::string& bytes = path.native();
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return bytes;
    const icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size())));
    std::string text;
    unicode.toUTF8String(text);
    return text;
}

}  // namespace tolvanex
