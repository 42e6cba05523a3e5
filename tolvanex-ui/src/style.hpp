#pragma once
// The program's look: always dark, with its own palette and spacing.
#include <cstdint>

namespace tolvanex {

// 8-bit sRGB with alpha.
struct Colour {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 255;
    friend bool operator==(const Colour&, const Colour&) = default;

    // The toolkit's packed form (red in the lowest byte).
    constexpr std::uint32_t packed() const {
        return std::uint32_t{r} | std::uint32_t{g} << 8 | std::uint32_t{b} << 16 | std::uint32_t{a} << 24;
    }
};

namespace palette {
inline constexpr Colour panel{13, 17, 23};          // panel and darkest background
inline constexpr Colour window{22, 27, 34};         // windows, overlays, cells
inline constexpr Colour widget{28, 35, 44};         // widget fill
inline constexpr Colour stroke{40, 48, 57};         // widget strokes
inline constexpr Colour text{230, 237, 243};
inline constexpr Colour weak_text{139, 152, 165};   // weak text, glyphs, captions
inline constexpr Colour accent{88, 166, 255};       // accent, hover, selection, the notice
inline constexpr Colour reject{248, 81, 73};        // reject, errors, the status message
inline constexpr Colour keep{63, 185, 80};
inline constexpr Colour amber{210, 153, 34};        // the viewer's note, the mouse wheel
}  // namespace palette

// The dark theme with the palette above and the program's spacing, from the toolkit's defaults
// (so that installing it twice gives the same style).
void install_style();

}  // namespace tolvanex
