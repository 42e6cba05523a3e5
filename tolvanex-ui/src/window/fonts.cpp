#include "window/fonts.hpp"

#include <imgui.h>

#include <cmath>
#include <cstddef>

#include "window/embedded.hpp"
#include "window/toolkit.hpp"

namespace tolvanex {

namespace {

struct Face {
    FontFamily family;
    float points;
};

// The order in which the faces enter the atlas; the first is the toolkit's default font.
constexpr Face faces[] = {
    {FontFamily::proportional, body_points}, {FontFamily::proportional, heading_points},
    {FontFamily::proportional, 13.0f},       {FontFamily::proportional, 16.0f},
    {FontFamily::monospace, monospace_points}, {FontFamily::monospace, 9.0f},
};

// Latin-1, Latin Extended-A and -B, the ellipsis and the replacement character.
constexpr ImWchar glyph_ranges[] = {0x0020, 0x00FF, 0x0100, 0x024F, 0x2026, 0x2026, 0xFFFD, 0xFFFD, 0};

}  // namespace

void build_fonts(float pixels_per_point) {
    ImGuiIO& io = ImGui::GetIO();
    const float scale = atlas_scale(pixels_per_point);
    io.Fonts->Clear();
    for (const Face& face : faces) {
        const auto data = face.family == FontFamily::proportional ? embedded_sans_font() : embedded_mono_font();
        ImFontConfig config;
        config.FontDataOwnedByAtlas = false;  // the bytes are the program's own, not the heap's
        config.OversampleH = 2;
        config.OversampleV = 1;
        // The toolkit takes the bytes as mutable but does not change them when it does not own them.
        io.Fonts->AddFontFromMemoryTTF(const_cast<std::uint8_t*>(data.data()), static_cast<int>(data.size()),
                                       std::round(face.points * scale), &config, glyph_ranges);
    }
    io.Fonts->Build();
    set_font_scale(scale);
}

ImFont* font_for(FontFamily family, float points) {
    ImGuiIO& io = ImGui::GetIO();
    ImFont* best = nullptr;
    float best_distance = 0;
    for (std::size_t i = 0; i < std::size(faces) && i < static_cast<std::size_t>(io.Fonts->Fonts.Size); ++i) {
        if (faces[i].family != family) continue;
        const float distance = std::abs(faces[i].points - points);
        if (best == nullptr || distance < best_distance) {
            best = io.Fonts->Fonts[static_cast<int>(i)];
            best_distance = distance;
        }
    }
    // Before build_fonts (tests without a window) the atlas holds only the toolkit's own font.
    if (best != nullptr) return at_frame_scale(best);
    return io.FontDefault != nullptr ? io.FontDefault : ImGui::GetFont();
}

}  // namespace tolvanex
