#pragma once
// Conversions between the UTF-8 of this system and the UTF-16 of the component interfaces. Both are
// strict: a text that is not valid in its encoding has no counterpart, so no other name can come of it.
#include <optional>
#include <string>
#include <string_view>

namespace tolvanex::shell {

std::optional<std::u16string> utf16_from_utf8(std::string_view text);
std::optional<std::string> utf8_from_utf16(std::u16string_view text);

}  // namespace tolvanex::shell
