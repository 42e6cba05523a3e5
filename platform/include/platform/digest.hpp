#pragma once
// Digests of a few bytes as lower-case hexadecimal text, for names derived from data.
#include <optional>
#include <string>
#include <string_view>

namespace tolvanex::platform {

std::optional<std::string> md5_hex(std::string_view bytes);
std::optional<std::string> sha256_hex(std::string_view bytes);

}  // namespace tolvanex::platform
