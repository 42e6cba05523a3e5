#pragma once
// The bound on every text the window draws. The toolkit indexes vertices with 16 bits, and one
// draw of a text reserves four vertices per byte: a longer text (a path of 20,000 characters in
// the status line) would overflow them and stop the program.
#include <cstddef>
#include <string>
#include <string_view>

namespace tolvanex {

// Far below 65,536 / 4, so that what is drawn around a text has room too.
inline constexpr std::size_t max_drawn_bytes = 2048;

// `text` as it may be drawn: unchanged when it has at most max_drawn_bytes bytes, else its start
// and its end around "…" (a path keeps its root and its file name), cut at character boundaries.
std::string drawn_text(std::string_view text);

}  // namespace tolvanex
