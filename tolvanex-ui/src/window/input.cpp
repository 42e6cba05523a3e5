#include "window/input.hpp"

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <string>
#include <utility>

#include "window/toolkit.hpp"

namespace tolvanex {

namespace {

// Keys by window-system code, in the order of `Key` past the letters, digits and F-keys.
constexpr int other_codes[] = {
    GLFW_KEY_DOWN,  GLFW_KEY_LEFT,    GLFW_KEY_RIGHT,    GLFW_KEY_UP,     GLFW_KEY_ESCAPE,       GLFW_KEY_TAB,
    GLFW_KEY_BACKSPACE, GLFW_KEY_ENTER, GLFW_KEY_SPACE,  GLFW_KEY_INSERT, GLFW_KEY_DELETE,       GLFW_KEY_HOME,
    GLFW_KEY_END,   GLFW_KEY_PAGE_UP, GLFW_KEY_PAGE_DOWN, GLFW_KEY_MINUS, GLFW_KEY_EQUAL,        GLFW_KEY_COMMA,
    GLFW_KEY_PERIOD, GLFW_KEY_SEMICOLON, GLFW_KEY_APOSTROPHE, GLFW_KEY_SLASH, GLFW_KEY_BACKSLASH,
    GLFW_KEY_LEFT_BRACKET, GLFW_KEY_RIGHT_BRACKET, GLFW_KEY_GRAVE_ACCENT,
};
static_assert(static_cast<std::size_t>(Key::ArrowDown) + std::size(other_codes) == key_count);

Key key_at(std::size_t index) { return static_cast<Key>(index); }

Modifiers modifiers_of(int mods) {
    return Modifiers{(mods & GLFW_MOD_CONTROL) != 0, (mods & GLFW_MOD_SHIFT) != 0, (mods & GLFW_MOD_ALT) != 0,
                     (mods & GLFW_MOD_SUPER) != 0};
}

bool same(const Modifiers& a, const Modifiers& b) {
    return a.ctrl == b.ctrl && a.shift == b.shift && a.alt == b.alt && a.super_key == b.super_key;
}

// The modifiers after `key` changed: the window system reports them as they were before.
Modifiers after_modifier_key(Modifiers modifiers, int key, bool down) {
    switch (key) {
        case GLFW_KEY_LEFT_CONTROL:
        case GLFW_KEY_RIGHT_CONTROL: modifiers.ctrl = down; break;
        case GLFW_KEY_LEFT_SHIFT:
        case GLFW_KEY_RIGHT_SHIFT: modifiers.shift = down; break;
        case GLFW_KEY_LEFT_ALT:
        case GLFW_KEY_RIGHT_ALT: modifiers.alt = down; break;
        case GLFW_KEY_LEFT_SUPER:
        case GLFW_KEY_RIGHT_SUPER: modifiers.super_key = down; break;
        default: break;
    }
    return modifiers;
}

float wheel_lines(WheelUnit unit, float delta) { return wheel_points(unit, delta) / points_per_wheel_line; }

}  // namespace

std::optional<Key> key_of_code(int code) {
    if (code >= GLFW_KEY_A && code <= GLFW_KEY_Z) return key_at(static_cast<std::size_t>(Key::A) + (code - GLFW_KEY_A));
    if (code >= GLFW_KEY_0 && code <= GLFW_KEY_9) return key_at(static_cast<std::size_t>(Key::Num0) + (code - GLFW_KEY_0));
    if (code >= GLFW_KEY_KP_0 && code <= GLFW_KEY_KP_9) {
        return key_at(static_cast<std::size_t>(Key::Num0) + (code - GLFW_KEY_KP_0));
    }
    if (code >= GLFW_KEY_F1 && code <= GLFW_KEY_F20) return key_at(static_cast<std::size_t>(Key::F1) + (code - GLFW_KEY_F1));
    if (code == GLFW_KEY_KP_ENTER) return Key::Enter;
    for (std::size_t i = 0; i < std::size(other_codes); ++i) {
        if (other_codes[i] == code) return key_at(static_cast<std::size_t>(Key::ArrowDown) + i);
    }
    return std::nullopt;
}

int code_of_key(Key key) {
    const auto index = static_cast<int>(key);
    if (key <= Key::Z) return GLFW_KEY_A + index;
    if (key <= Key::Num9) return GLFW_KEY_0 + (index - static_cast<int>(Key::Num0));
    if (key <= Key::F20) return GLFW_KEY_F1 + (index - static_cast<int>(Key::F1));
    const auto other = static_cast<std::size_t>(index - static_cast<int>(Key::ArrowDown));
    return other < std::size(other_codes) ? other_codes[other] : -1;
}

std::optional<Key> layout_key(int code, int scancode, const KeyNameLookup& names) {
    const std::optional<Key> positional = key_of_code(code);
    // Only the printable keys follow the layout: the keypad types digits whatever the layout, and
    // F-keys, arrows and the other named keys stay as they are.
    if ((code >= GLFW_KEY_KP_0 && code <= GLFW_KEY_KP_EQUAL) || !names || !positional) return positional;
    if (*positional > Key::Num9 && *positional < Key::Minus) return positional;
    const std::optional<std::string> name = names(code, scancode);
    if (!name || name->size() != 1) return positional;
    const char c = (*name)[0];
    if (c >= 'a' && c <= 'z') return key_at(static_cast<std::size_t>(Key::A) + static_cast<std::size_t>(c - 'a'));
    if (c >= 'A' && c <= 'Z') return key_at(static_cast<std::size_t>(Key::A) + static_cast<std::size_t>(c - 'A'));
    if (c >= '0' && c <= '9') return key_at(static_cast<std::size_t>(Key::Num0) + static_cast<std::size_t>(c - '0'));
    constexpr std::pair<char, Key> marks[] = {
        {'-', Key::Minus},     {'=', Key::Equals},      {',', Key::Comma},        {'.', Key::Period},
        {';', Key::Semicolon}, {'\'', Key::Quote},      {'/', Key::Slash},        {'\\', Key::Backslash},
        {'[', Key::OpenBracket}, {']', Key::CloseBracket}, {'`', Key::Backtick},
    };
    for (const auto& [mark, key] : marks) {
        if (mark == c) return key;
    }
    return positional;
}

KeyEvent key_event(Key key, bool pressed, Modifiers modifiers) {
    return KeyEvent{code_of_key(key), key, pressed, false, modifiers};
}

void InputCollector::key(int key, int action, int mods, int scancode) {
    const bool down = action != GLFW_RELEASE;
    const Modifiers before = modifiers_of(mods);
    modifiers_ = after_modifier_key(before, key, down);
    if (!same(before, modifiers_)) {
        // A modifier key itself: only the held state changes.
        events_.emplace_back(ModifiersEvent{modifiers_});
        return;
    }
    events_.emplace_back(KeyEvent{key, layout_key(key, scancode, names_), down, action == GLFW_REPEAT, modifiers_});
}

void InputCollector::button(int button, int action, int mods, std::optional<std::chrono::steady_clock::time_point> at,
                            std::optional<std::int64_t> server_ms, std::optional<ScreenPoint> on_screen) {
    if (button < 0 || button > 4) return;
    modifiers_ = modifiers_of(mods);
    ButtonEvent event{static_cast<PointerButton>(button), action == GLFW_PRESS, x_, y_, modifiers_};
    event.server_ms = server_ms;
    event.on_screen = on_screen;
    if (at) {
        event.at = *at;
    } else if (clock_) {
        event.at = clock_();
    }
    events_.emplace_back(event);
}

void InputCollector::text(unsigned codepoint) { events_.emplace_back(TextEvent{static_cast<char32_t>(codepoint)}); }

void InputCollector::pointer(float x, float y) {
    x_ = x;
    y_ = y;
    events_.emplace_back(PointerMoved{x, y});
}

void InputCollector::pointer_left() { events_.emplace_back(PointerGone{}); }

void InputCollector::wheel(float dx, float dy) { events_.emplace_back(WheelEvent{WheelUnit::line, dx, dy, modifiers_}); }

void InputCollector::drop(std::vector<std::filesystem::path> paths) {
    events_.emplace_back(FilesDropped{std::move(paths)});
}

void InputCollector::focus(bool focused) {
    if (!focused) modifiers_ = {};
    events_.emplace_back(FocusChanged{focused});
}

void InputCollector::screenshot(ScreenshotEvent shot) { events_.emplace_back(std::move(shot)); }

std::vector<InputEvent> InputCollector::take() { return std::exchange(events_, {}); }

void InputFeed::write_modifiers(ImGuiIO& io, const Modifiers& modifiers) {
    set_modifiers(io, modifiers);
    modifiers_ = modifiers;
}

void InputFeed::release_everything(ImGuiIO& io) {
    release_keys(io);
    std::fill(std::begin(io.MouseDown), std::end(io.MouseDown), false);
    buttons_.fill(false);
    modifiers_ = {};
}

void InputFeed::feed(std::vector<InputEvent>& events, ImGuiIO& io) {
    std::vector<InputEvent> all = std::exchange(pending_, {});
    all.insert(all.end(), std::make_move_iterator(events.begin()), std::make_move_iterator(events.end()));
    events.clear();

    std::array<bool, 5> button_changed{};
    // A click is decided with the modifiers held when its button changed: a modifier that
    // changes after a button change waits for the next frame, as a pointer move does.
    const auto modifiers_wait = [&](const Modifiers& modifiers) {
        return std::ranges::find(button_changed, true) != button_changed.end() && !same(modifiers, modifiers_);
    };
    bool pointer_moved = false;
    // The toolkit turns a frame's wheel where the pointer is at the frame's end: a move after a
    // turn waits for the next frame, or the turn would land where the pointer went (or nowhere).
    bool wheel_turned = false;
    std::vector<int> keys_changed;
    std::size_t fed = 0;
    for (; fed < all.size(); ++fed) {
        InputEvent& event = all[fed];
        bool later = false;
        if (const auto* key = std::get_if<KeyEvent>(&event)) {
            const bool known = toolkit_knows_key(key->code);
            if (modifiers_wait(key->modifiers)) {
                later = true;
            } else if (known && !key->repeat) {
                if (std::ranges::find(keys_changed, key->code) != keys_changed.end()) {
                    later = true;
                } else {
                    keys_changed.push_back(key->code);
                    set_key_down(io, key->code, key->pressed);
                }
            }
            if (!later) write_modifiers(io, key->modifiers);
        } else if (const auto* modifiers = std::get_if<ModifiersEvent>(&event)) {
            if (modifiers_wait(modifiers->modifiers)) {
                later = true;
            } else {
                write_modifiers(io, modifiers->modifiers);
            }
        } else if (const auto* text = std::get_if<TextEvent>(&event)) {
            io.AddInputCharacter(static_cast<unsigned>(text->codepoint));
        } else if (const auto* moved = std::get_if<PointerMoved>(&event)) {
            if (wheel_turned || std::ranges::find(button_changed, true) != button_changed.end()) {
                later = true;
            } else {
                io.MousePos = ImVec2(moved->x, moved->y);
                pointer_moved = true;
            }
        } else if (std::holds_alternative<PointerGone>(event)) {
            if (wheel_turned || std::ranges::find(button_changed, true) != button_changed.end()) {
                later = true;
            } else {
                io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
                pointer_moved = true;
            }
        } else if (const auto* button = std::get_if<ButtonEvent>(&event)) {
            const auto index = static_cast<std::size_t>(button->button);
            if (button_changed[index]) {
                later = true;
            } else if (button->pressed && pointer_moved) {
                // Widgets that others overlap take a press only where the pointer already was
                // in the frame before: a pointer that jumps and presses at once (a touch, a fast
                // flick) gets a frame over its target first.
                later = true;
            } else if (buttons_[index] != button->pressed) {
                button_changed[index] = true;
                buttons_[index] = button->pressed;
                io.MouseDown[index] = button->pressed;
                io.MousePos = ImVec2(button->x, button->y);
                write_modifiers(io, button->modifiers);
            }
        } else if (const auto* wheel = std::get_if<WheelEvent>(&event)) {
            if (modifiers_wait(wheel->modifiers)) {
                later = true;
            } else {
                write_modifiers(io, wheel->modifiers);
                io.MouseWheel += wheel_lines(wheel->unit, wheel->dy);
                io.MouseWheelH += wheel_lines(wheel->unit, wheel->dx);
                wheel_turned = wheel_turned || wheel->dx != 0.0f || wheel->dy != 0.0f;
            }
        } else if (const auto* focus = std::get_if<FocusChanged>(&event)) {
            // Letting go of everything is a change too: a press of this frame keeps its frame.
            const bool changed = std::ranges::find(button_changed, true) != button_changed.end() || !keys_changed.empty();
            if (!focus->focused && changed) {
                later = true;
            } else {
                // A button held while another window takes the focus is cancelled, never
                // completed: the pointer leaves first, so that the release lands on nothing.
                if (!focus->focused && std::ranges::find(buttons_, true) != buttons_.end()) {
                    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
                    // The cancel is a button change: a move later in the batch must not bring the
                    // pointer back over the target before the toolkit has seen the release.
                    for (std::size_t i = 0; i < buttons_.size(); ++i) button_changed[i] = button_changed[i] || buttons_[i];
                }
                if (!focus->focused) release_everything(io);
                set_focus(io, focus->focused);
            }
        }
        if (later) break;
    }
    pending_.assign(std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(fed)),
                    std::make_move_iterator(all.end()));
    all.resize(fed);
    events = std::move(all);
}

}  // namespace tolvanex
