#pragma once
// Fills the "{}" places of a message template in order (g++ 12 has no <format>).
// Arguments are text or integers; a place without an argument stays "{}".
#include <concepts>
#include <string>
#include <string_view>
#include <type_traits>

namespace tolvanex {

namespace detail {

inline void append_argument(std::string& out, std::string_view text) { out += text; }

template <std::integral T>
    requires(!std::same_as<T, char> && !std::same_as<T, bool>)
void append_argument(std::string& out, T value) {
    out += std::to_string(value);
}

}  // namespace detail

template <class... Args>
std::string format_text(std::string_view pattern, const Args&... args) {
    std::string out;
    out.reserve(pattern.size() + 32 * sizeof...(Args));
    std::size_t pos = 0;
    auto place = [&](const auto& arg) {
        const std::size_t at = pattern.find("{}", pos);
        if (at == std::string_view::npos) return;
        out.append(pattern.substr(pos, at - pos));
        detail::append_argument(out, arg);
        pos = at + 2;
    };
    (place(args), ...);
    out.append(pattern.substr(pos));
    return out;
}

}  // namespace tolvanex
