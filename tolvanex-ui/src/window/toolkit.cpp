/*
 * Maps GLFW key codes to Dear ImGui keys and wraps the toolkit calls whose spelling changed
 * between releases, choosing each function's body at compile time from IMGUI_VERSION_NUM. From
 * 1.87 keys reach the toolkit as events, resolved by `toolkit_key`; before that a GLFW code
 * indexes the KeysDown array directly, with the named keys mapped into it once by
 * `setup_key_input`. Texture identifiers pass through `as_id` and `as_number`, which handle
 * ImTextureID being either a pointer or a number. The font functions split between an atlas
 * rasterised at the screen's scale and scaled back (before 1.92) and glyphs rasterised per frame
 * by the backend (from 1.92).
 */
#include "window/toolkit.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui_internal.h>

#include <algorithm>
#include <iterator>
#include <type_traits>
#include <utility>

namespace tolvanex {

namespace {

// The named keys the toolkit's widgets use (text input, sliders, navigation), by window-system code.
using NamedKey = std::pair<ImGuiKey, int>;
// Serves both key paths: from 1.87 it is searched by GLFW code, and before 1.87 it fills
// io.KeyMap. The keypad-enter entry depends on the version because the enum was renamed.
constexpr NamedKey named_keys[] = {
    {ImGuiKey_Tab, GLFW_KEY_TAB},           {ImGuiKey_LeftArrow, GLFW_KEY_LEFT},
    {ImGuiKey_RightArrow, GLFW_KEY_RIGHT},  {ImGuiKey_UpArrow, GLFW_KEY_UP},
    {ImGuiKey_DownArrow, GLFW_KEY_DOWN},    {ImGuiKey_PageUp, GLFW_KEY_PAGE_UP},
    {ImGuiKey_PageDown, GLFW_KEY_PAGE_DOWN}, {ImGuiKey_Home, GLFW_KEY_HOME},
    {ImGuiKey_End, GLFW_KEY_END},           {ImGuiKey_Insert, GLFW_KEY_INSERT},
    {ImGuiKey_Delete, GLFW_KEY_DELETE},     {ImGuiKey_Backspace, GLFW_KEY_BACKSPACE},
    {ImGuiKey_Space, GLFW_KEY_SPACE},       {ImGuiKey_Enter, GLFW_KEY_ENTER},
    {ImGuiKey_Escape, GLFW_KEY_ESCAPE},
#if IMGUI_VERSION_NUM >= 18700
    {ImGuiKey_KeypadEnter, GLFW_KEY_KP_ENTER},
#else
    {ImGuiKey_KeyPadEnter, GLFW_KEY_KP_ENTER},
#endif
    {ImGuiKey_A, GLFW_KEY_A},               {ImGuiKey_C, GLFW_KEY_C},
    {ImGuiKey_V, GLFW_KEY_V},               {ImGuiKey_X, GLFW_KEY_X},
    {ImGuiKey_Y, GLFW_KEY_Y},               {ImGuiKey_Z, GLFW_KEY_Z},
};

#if IMGUI_VERSION_NUM >= 18700
// From 1.87 the toolkit names every key itself and takes key events.

// Keys beyond the named ones and the runs of letters, digits, F-keys and keypad digits.
constexpr NamedKey other_keys[] = {
    {ImGuiKey_Apostrophe, GLFW_KEY_APOSTROPHE},     {ImGuiKey_Comma, GLFW_KEY_COMMA},
    {ImGuiKey_Minus, GLFW_KEY_MINUS},               {ImGuiKey_Period, GLFW_KEY_PERIOD},
    {ImGuiKey_Slash, GLFW_KEY_SLASH},               {ImGuiKey_Semicolon, GLFW_KEY_SEMICOLON},
    {ImGuiKey_Equal, GLFW_KEY_EQUAL},               {ImGuiKey_LeftBracket, GLFW_KEY_LEFT_BRACKET},
    {ImGuiKey_Backslash, GLFW_KEY_BACKSLASH},       {ImGuiKey_RightBracket, GLFW_KEY_RIGHT_BRACKET},
    {ImGuiKey_GraveAccent, GLFW_KEY_GRAVE_ACCENT},  {ImGuiKey_CapsLock, GLFW_KEY_CAPS_LOCK},
    {ImGuiKey_ScrollLock, GLFW_KEY_SCROLL_LOCK},    {ImGuiKey_NumLock, GLFW_KEY_NUM_LOCK},
    {ImGuiKey_PrintScreen, GLFW_KEY_PRINT_SCREEN},  {ImGuiKey_Pause, GLFW_KEY_PAUSE},
    {ImGuiKey_KeypadDecimal, GLFW_KEY_KP_DECIMAL},  {ImGuiKey_KeypadDivide, GLFW_KEY_KP_DIVIDE},
    {ImGuiKey_KeypadMultiply, GLFW_KEY_KP_MULTIPLY}, {ImGuiKey_KeypadSubtract, GLFW_KEY_KP_SUBTRACT},
    {ImGuiKey_KeypadAdd, GLFW_KEY_KP_ADD},          {ImGuiKey_KeypadEqual, GLFW_KEY_KP_EQUAL},
    {ImGuiKey_Menu, GLFW_KEY_MENU},
};

// Relies on the toolkit's letter, digit, keypad-digit and F-key enums running consecutively in the
// same order as GLFW's codes. For example, GLFW_KEY_C is GLFW_KEY_A + 2, which gives ImGuiKey_A +
// 2.
ImGuiKey offset(ImGuiKey first, int by) { return static_cast<ImGuiKey>(static_cast<int>(first) + by); }

// The contiguous runs are checked before the tables. ImGuiKey_None comes back for any code that is
// in neither, and callers read that as a key the toolkit does not know.
ImGuiKey toolkit_key(int code) {
    if (code >= GLFW_KEY_A && code <= GLFW_KEY_Z) return offset(ImGuiKey_A, code - GLFW_KEY_A);
    if (code >= GLFW_KEY_0 && code <= GLFW_KEY_9) return offset(ImGuiKey_0, code - GLFW_KEY_0);
    if (code >= GLFW_KEY_KP_0 && code <= GLFW_KEY_KP_9) return offset(ImGuiKey_Keypad0, code - GLFW_KEY_KP_0);
#if IMGUI_VERSION_NUM >= 19000
    // From 19000 the F-key run goes up to F24; on older releases codes above F12 match no table
    // and give ImGuiKey_None.
    if (code >= GLFW_KEY_F1 && code <= GLFW_KEY_F24) return offset(ImGuiKey_F1, code - GLFW_KEY_F1);
#else
    if (code >= GLFW_KEY_F1 && code <= GLFW_KEY_F12) return offset(ImGuiKey_F1, code - GLFW_KEY_F1);
#endif
    // A linear search that returns the first entry with a matching code; the tables hold only a
    // few dozen pairs.
    const auto find = [code](const auto& table) {
        for (const auto& [key, c] : table) {
            if (c == code) return key;
        }
        return ImGuiKey_None;
    };
    const ImGuiKey named = find(named_keys);
    // The named keys are searched first, so a code listed in both tables resolves to the
    // `named_keys` entry.
    return named != ImGuiKey_None ? named : find(other_keys);
}

#if IMGUI_VERSION_NUM >= 18900
// The modifier keys were renamed at 18900; both spellings are bound to the same four names for
// `set_modifiers`.
constexpr ImGuiKey mod_ctrl = ImGuiMod_Ctrl, mod_shift = ImGuiMod_Shift, mod_alt = ImGuiMod_Alt,
                   mod_super = ImGuiMod_Super;
#else
constexpr ImGuiKey mod_ctrl = ImGuiKey_ModCtrl, mod_shift = ImGuiKey_ModShift, mod_alt = ImGuiKey_ModAlt,
                   mod_super = ImGuiKey_ModSuper;
#endif
#endif

}  // namespace

#if IMGUI_VERSION_NUM >= 18700

void setup_key_input(ImGuiIO& io) {
    // The input feed gives each frame at most one change of a key or button already; the
    // toolkit spreading a frame's events over further frames would put them out of step with
    // what the App reads.
    io.ConfigInputTrickleEventQueue = false;
}

// True exactly when `toolkit_key` resolves the code, so events for unmapped keys are dropped
// rather than sent as ImGuiKey_None.
bool toolkit_knows_key(int code) { return toolkit_key(code) != ImGuiKey_None; }

void set_key_down(ImGuiIO& io, int code, bool down) {
    const ImGuiKey key = toolkit_key(code);
    if (key != ImGuiKey_None) io.AddKeyEvent(key, down);
}

void set_modifiers(ImGuiIO& io, const Modifiers& modifiers) {
    io.AddKeyEvent(mod_ctrl, modifiers.ctrl);
    io.AddKeyEvent(mod_shift, modifiers.shift);
    io.AddKeyEvent(mod_alt, modifiers.alt);
    io.AddKeyEvent(mod_super, modifiers.super_key);
}

// Visits every GLFW code from GLFW_KEY_SPACE to GLFW_KEY_LAST; `set_key_down` skips the ones the
// toolkit does not know.
void release_keys(ImGuiIO& io) {
    // As events, in their place among the frame's others; a key already up takes no event.
    for (int code = GLFW_KEY_SPACE; code <= GLFW_KEY_LAST; ++code) set_key_down(io, code, false);
    // A default `Modifiers` sends an event for each of the four modifiers.
    set_modifiers(io, {});
}

// The toolkit would clear every key and button at the end of the frame's input, presses that
// came after the focus came back included: they are let go of in their place instead.
void set_focus(ImGuiIO&, bool) {}

// An unknown code reads as up instead of querying the toolkit with ImGuiKey_None.
bool key_down(int code) {
    const ImGuiKey key = toolkit_key(code);
    return key != ImGuiKey_None && ImGui::IsKeyDown(key);
}

bool key_pressed(int code, bool repeat) {
    const ImGuiKey key = toolkit_key(code);
    return key != ImGuiKey_None && ImGui::IsKeyPressed(key, repeat);
}

#else

// Before 1.87 the key state is an array indexed by the window system's codes, with a map from
// the named keys into it.
void setup_key_input(ImGuiIO& io) {
    // Writes each named key's GLFW code into its KeyMap slot, so the toolkit's widgets look up the
    // same KeysDown entries that `set_key_down` writes.
    for (const auto& [imgui_key, code] : named_keys) io.KeyMap[imgui_key] = code;
}

bool toolkit_knows_key(int code) {
    // Any code inside the bounds of the KeysDown array counts as known; negative codes such as
    // GLFW_KEY_UNKNOWN are rejected.
    return code >= 0 && code < static_cast<int>(std::extent_v<decltype(ImGuiIO::KeysDown)>);
}

void set_key_down(ImGuiIO& io, int code, bool down) {
    if (toolkit_knows_key(code)) io.KeysDown[code] = down;
}

void set_modifiers(ImGuiIO& io, const Modifiers& modifiers) {
    io.KeyCtrl = modifiers.ctrl;
    io.KeyShift = modifiers.shift;
    io.KeyAlt = modifiers.alt;
    io.KeySuper = modifiers.super_key;
}

void release_keys(ImGuiIO& io) {
    // The old state is a plain array, so clearing it at once releases every key without sending
    // events.
    std::fill(std::begin(io.KeysDown), std::end(io.KeysDown), false);
    set_modifiers(io, {});
}

// Only the pre-1.87 path forwards focus changes; the event path leaves this as a no-op.
void set_focus(ImGuiIO& io, bool focused) { io.AddFocusEvent(focused); }

bool key_down(int code) { return toolkit_knows_key(code) && ImGui::IsKeyDown(code); }

bool key_pressed(int code, bool repeat) { return toolkit_knows_key(code) && ImGui::IsKeyPressed(code, repeat); }

#endif

// From 18970 overlap is requested before the item and the flag is spelled AllowOverlap; before
// that the call comes after the item, under the older flag name.
bool overlapped_invisible_button(const char* id, ImVec2 size, ImGuiButtonFlags flags) {
#if IMGUI_VERSION_NUM >= 18970
    ImGui::SetNextItemAllowOverlap();
    return ImGui::InvisibleButton(id, size, flags | ImGuiButtonFlags_AllowOverlap);
#else
    const bool clicked = ImGui::InvisibleButton(id, size, flags | ImGuiButtonFlags_AllowItemOverlap);
    ImGui::SetItemAllowOverlap();
    return clicked;
#endif
}

// Older releases take no overlap flag, so a plain hover test is used.
bool overlapped_item_hovered() {
#if IMGUI_VERSION_NUM >= 18970
    return ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenOverlappedByItem);
#else
    return ImGui::IsItemHovered();
#endif
}

// The flag's sense was inverted at 19140, from "highlight disabled" to "cursor visible", so the
// older one is negated.
bool navigation_highlight_shown() {
#if IMGUI_VERSION_NUM >= 19140
    return GImGui->NavCursorVisible;
#else
    return !GImGui->NavDisableHighlight;
#endif
}

namespace {

// A pointer before 1.91.4, a 64-bit number from then on.
template <class Id>
Id as_id(std::uint64_t number) {
    // A pointer-typed ID goes through uintptr_t, so the number is widened to pointer width before
    // the cast.
    if constexpr (std::is_pointer_v<Id>) {
        return reinterpret_cast<Id>(static_cast<std::uintptr_t>(number));
    } else {
        return static_cast<Id>(number);
    }
}

template <class Id>
std::uint64_t as_number(Id id) {
    if constexpr (std::is_pointer_v<Id>) {
        return reinterpret_cast<std::uintptr_t>(id);
    } else {
        return static_cast<std::uint64_t>(id);
    }
}

}  // namespace

// The 32-bit GL name is widened to 64 bits and then turned into whichever ID type this release
// uses.
ImTextureID texture_id(std::uint32_t gl_name) { return as_id<ImTextureID>(gl_name); }

#if IMGUI_VERSION_NUM >= 19200

// From 1.92 a command names either a texture of the toolkit's own (the font atlas, which the
// backend creates and updates) or one of the program's.
std::uint64_t texture_of(const ImDrawCmd& command) {
    // A toolkit-owned texture is identified by the address of its ImTextureData and a program
    // texture by its TexID, so commands that share a texture give the same number.
    if (command.TexRef._TexData != nullptr) return reinterpret_cast<std::uintptr_t>(command.TexRef._TexData);
    return as_number(command.TexRef._TexID);
}

bool toolkit_textures_pending(const ImDrawData& data) {
    if (data.Textures == nullptr) return false;
    // True if any texture is waiting for the backend to create, update or destroy it; a null list
    // counts as nothing pending.
    return std::any_of(data.Textures->begin(), data.Textures->end(),
                       [](const ImTextureData* texture) {
                           return texture->Status == ImTextureStatus_WantCreate ||
                                  texture->Status == ImTextureStatus_WantUpdates ||
                                  texture->Status == ImTextureStatus_WantDestroy;
                       });
}

// From 1.92 faces are added in points and rasterised per frame, so the atlas is not scaled.
float atlas_scale(float) { return 1.0f; }

void set_font_scale(float) {}

bool fonts_follow_scale_by_themselves() { return true; }

void upload_rebuilt_fonts() {}

// Passes LegacySize so the font is made current at the size it was added with, not at the size
// currently pushed.
void push_font(ImFont* font) { ImGui::PushFont(font, font->LegacySize); }

ImFont* at_frame_scale(ImFont* font) {
    // Copies the current frame's rasterizer density onto the font, so text drawn without pushing
    // it is rasterised for this frame's scale.
    font->CurrentRasterizerDensity = GImGui->FontRasterizerDensity;
    return font;
}

float current_font_pixels() {
    const ImFontBaked* baked = ImGui::GetFontBaked();
    // The baked size is in points; multiplying by the density gives pixels, so 13 points at
    // density 2 gives 26.
    return baked->Size * baked->RasterizerDensity;
}

GlyphBox glyph_box(ImFont* font, float points, float pixels_per_point, char32_t c) {
    ImFontBaked* baked = font->GetFontBaked(points, pixels_per_point);
    const ImFontGlyph* glyph = baked->FindGlyph(static_cast<ImWchar>(c));
    // Converts the glyph's metrics from the baked size to `points`; a face baked at 13 and asked
    // for at 26 has its metrics doubled.
    const float scale = points / baked->Size;
    return GlyphBox{glyph->X0 * scale, glyph->X1 * scale, glyph->AdvanceX * scale};
}

#else

std::uint64_t texture_of(const ImDrawCmd& command) { return as_number(command.TextureId); }

bool toolkit_textures_pending(const ImDrawData&) { return false; }

// Before 1.92 the atlas is rasterised at the screen's own pixels per point.
float atlas_scale(float pixels_per_point) { return pixels_per_point; }

// The inverse of the atlas scale brings text back to points: an atlas built at 2 is drawn at 0.5.
void set_font_scale(float scale) { ImGui::GetIO().FontGlobalScale = 1.0f / scale; }

bool fonts_follow_scale_by_themselves() { return false; }

void upload_rebuilt_fonts() {
    // The backend's texture is destroyed and created again, so a rebuilt atlas reaches the GPU;
    // this must run between frames.
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
}

void push_font(ImFont* font) { ImGui::PushFont(font); }

ImFont* at_frame_scale(ImFont* font) { return font; }

float current_font_pixels() { return ImGui::GetFont()->FontSize; }

GlyphBox glyph_box(ImFont* font, float points, float, char32_t c) {
    const ImFontGlyph* glyph = font->FindGlyph(static_cast<ImWchar>(c));
    // The same conversion as the 1.92 path, with the font's single fixed FontSize as the base
    // size.
    const float scale = points / font->FontSize;
    return GlyphBox{glyph->X0 * scale, glyph->X1 * scale, glyph->AdvanceX * scale};
}

#endif

}  // namespace tolvanex
