#include "drawn_text.hpp"

#include "common/text.hpp"

namespace tolvanex {

std::string drawn_text(std::string_view text) {
    if (text.size() <= max_drawn_bytes) return std::string(text);
    constexpr std::string_view ellipsis = "\u2026";
    const std::size_t keep = (max_drawn_bytes - ellipsis.size()) / 2;
    // The cut falls before a character's first byte, never inside a character (at most three
    // continuation bytes follow a first byte; a longer run is no text anyway).
    std::size_t head = keep;
    for (int i = 0; i < 3 && head > 0 && utf8_continuation(text[head]); ++i) --head;
    std::size_t tail = text.size() - keep;
    for (int i = 0; i < 3 && tail < text.size() && utf8_continuation(text[tail]); ++i) ++tail;
    std::string shown;
    shown.reserve(head + ellipsis.size() + (text.size() - tail));
    shown.append(text.substr(0, head)).append(ellipsis).append(text.substr(tail));
    return shown;
}

}  // namespace tolvanex
