#pragma once
// The program's two typefaces (DejaVu Sans and DejaVu Sans Mono, built into the program) at the
// sizes the interface uses, rasterised for the current pixels per point.
struct ImFont;

namespace tolvanex {

enum class FontFamily { proportional, monospace };

// Replaces the toolkit's font atlas with the program's fonts rasterised at `pixels_per_point`;
// the first one (proportional, body size) becomes the default. Between frames only.
void build_fonts(float pixels_per_point);

// The loaded face of `family` nearest to `points`. Draw it at `points` for sharp text.
ImFont* font_for(FontFamily family, float points);

inline constexpr float body_points = 14.0f;
inline constexpr float heading_points = 20.0f;
inline constexpr float monospace_points = 13.0f;

}  // namespace tolvanex
