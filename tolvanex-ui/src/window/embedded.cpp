/*
 * Builds three files into the program's read-only data at assembly time and hands them out as byte
 * spans. For each file, TOLVANEX_EMBED emits a begin label, the file's bytes through .incbin and
 * an end label, then declares both labels as C arrays. The paths come from macros the build
 * defines.
 */
#include "window/embedded.hpp"

// The build passes the files' paths; the assembler copies their bytes into read-only data.
#define TOLVANEX_EMBED(symbol, file)                                              \
    asm(".pushsection .rodata\n"                                                  \
        ".balign 16\n"                                                            \
        ".global " #symbol "_begin\n" #symbol "_begin:\n"                         \
        ".incbin \"" file "\"\n"                                                  \
        ".global " #symbol "_end\n" #symbol "_end:\n"                             \
        ".popsection\n");                                                         \
    extern "C" const std::uint8_t symbol##_begin[];                               \
    extern "C" const std::uint8_t symbol##_end[];

TOLVANEX_EMBED(tolvanex_sans_font, TOLVANEX_SANS_FONT)
TOLVANEX_EMBED(tolvanex_mono_font, TOLVANEX_MONO_FONT)
TOLVANEX_EMBED(tolvanex_icon_png, TOLVANEX_ICON_PNG)

namespace tolvanex {

// The span runs from the begin label up to the end label, so its size is the file's length in
// bytes.
std::span<const std::uint8_t> embedded_sans_font() { return {tolvanex_sans_font_begin, tolvanex_sans_font_end}; }
std::span<const std::uint8_t> embedded_mono_font() { return {tolvanex_mono_font_begin, tolvanex_mono_font_end}; }
std::span<const std::uint8_t> embedded_icon_png() { return {tolvanex_icon_png_begin, tolvanex_icon_png_end}; }

}  // namespace tolvanex
