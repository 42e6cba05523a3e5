#pragma once
// UTF-8 to UTF-16, as a host would convert a path before handing it to the command.
#include <iconv.h>

#include <stdexcept>
#include <string>

namespace tolvanex::testing {

inline std::u16string utf16(const std::string& text) {
    const iconv_t converter = iconv_open("UTF-16LE", "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv_open");
    // Never more UTF-16 units than UTF-8 bytes.
    std::u16string out(text.size(), u'\0');
    char* in = const_cast<char*>(text.data());
    std::size_t in_left = text.size();
    char* at = reinterpret_cast<char*>(out.data());
    std::size_t out_left = out.size() * sizeof(char16_t);
    const std::size_t converted = iconv(converter, &in, &in_left, &at, &out_left);
    iconv_close(converter);
    if (converted == static_cast<std::size_t>(-1)) throw std::runtime_error("not UTF-8: " + text);
    out.resize(out.size() - out_left / sizeof(char16_t));
    return out;
}

}  // namespace tolvanex::testing
