#pragma once
// What differs between the Dear ImGui releases the program builds with (1.86, as Debian 12 ships
// it, to 1.92): key input, renamed flags and state, texture references and the font atlas. The
// rest of the program spells these one way, through here.
#include <imgui.h>

#include <cstdint>

#include "shortcuts.hpp"

namespace tolvanex {

// Key input: `code` is the window system's number of a key (GLFW's).

// Prepares a new context for the key input below.
void setup_key_input(ImGuiIO& io);
// Whether the toolkit keeps a state for the key with `code`.
bool toolkit_knows_key(int code);
void set_key_down(ImGuiIO& io, int code, bool down);
void set_modifiers(ImGuiIO& io, const Modifiers& modifiers);
// Lets go of every key and modifier, as when the window loses the focus.
void release_keys(ImGuiIO& io);
// Tells the toolkit that the window gained or lost the focus, after the keys and buttons that
// went with it were let go of.
void set_focus(ImGuiIO& io, bool focused);
// The toolkit's view of the key in the current frame.
bool key_down(int code);
bool key_pressed(int code, bool repeat);

// An invisible button that widgets submitted after it may overlap: they take the pointer first.
bool overlapped_invisible_button(const char* id, ImVec2 size, ImGuiButtonFlags flags);
// Whether the pointer is over that button, just after it, whatever is drawn over it later.
bool overlapped_item_hovered();

// Whether the toolkit shows its keyboard-navigation highlight (it hides it after a click).
bool navigation_highlight_shown();

// A texture as draw commands name it, from its OpenGL name.
ImTextureID texture_id(std::uint32_t gl_name);
// What a draw command draws with, as a number: equal for commands that draw with the same texture.
std::uint64_t texture_of(const ImDrawCmd& command);
// Whether the toolkit has textures of its own (the font atlas) to create or update on the
// renderer: the next frame is then presented, whatever it draws.
bool toolkit_textures_pending(const ImDrawData& data);

// Fonts. Before 1.92 the atlas holds each face rasterised for the screen's pixels per point and
// the toolkit scales it back to points; from 1.92 faces are added in points and the renderer's
// backend rasterises glyphs for each frame's own scale.

// The factor the atlas's faces are rasterised at for a screen of `pixels_per_point`.
float atlas_scale(float pixels_per_point);
// Sets the scale that brings faces rasterised at `scale` back to points.
void set_font_scale(float scale);
// Whether fonts stay sharp through a change of the pixels per point without the atlas built again.
bool fonts_follow_scale_by_themselves();
// Hands a rebuilt atlas to the renderer (between frames).
void upload_rebuilt_fonts();
// Makes `font` current, at the size it was added with (in points, after the scale).
void push_font(ImFont* font);
// `font`, ready to draw text without being made current: from 1.92 a font rasterises its glyphs
// for the scale of the frame it was last made current in.
ImFont* at_frame_scale(ImFont* font);
// The size in pixels that the current font is rasterised at, in a frame.
float current_font_pixels();

// One glyph of `font` drawn at `points`, in points, for text that the screen shows at
// `pixels_per_point`.
struct GlyphBox {
    float x0 = 0, x1 = 0, advance = 0;
};
GlyphBox glyph_box(ImFont* font, float points, float pixels_per_point, char32_t c);

}  // namespace tolvanex
