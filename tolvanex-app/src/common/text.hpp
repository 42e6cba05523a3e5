#pragma once
// Unicode helpers over UTF-8 text. Invalid UTF-8 counts as U+FFFD.
#include <cstddef>
#include <string>
#include <string_view>

namespace tolvanex {

// Full Unicode lower-case mapping (a character may become several; a final capital sigma
// becomes a final sigma).
std::string lower_case(std::string_view text);

// A file name (or stem) as compared without regard to case: lower_case of valid UTF-8; a name
// that is not valid UTF-8 (legal on Linux) keeps its bytes with only ASCII letters lower-cased,
// so that two different invalid names never become one.
std::string name_key(std::string_view name);

// The number of code points.
std::size_t code_point_count(std::string_view text);

// Whether the byte continues a UTF-8 sequence (a text may be cut before any other byte).
inline bool utf8_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

}  // namespace tolvanex
