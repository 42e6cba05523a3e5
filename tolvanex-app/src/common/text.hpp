#pragma once
// Unicode helpers over UTF-8 text. Invalid UTF-8 counts as U+FFFD.
#include <cstddef>
#include <string>
#include <string_view>

namespace tolvanex {

// Full Unicode lower-case mapping (a character may become several; a final capital sigma
// becomes a final sigma).
std::string lower_case(std::string_view text);

// The number of code points.
std::size_t code_point_count(std::string_view text);

}  // namespace tolvanex
