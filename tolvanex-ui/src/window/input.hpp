#pragma once
// The frame's input as a list of events. The window's callbacks append to it, the App's input
// filter and the harness may edit it, and only then is it written into the toolkit's state, so
// that synthetic input and real input take the same road. Positions are in points.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shortcuts.hpp"

struct ImGuiIO;

namespace tolvanex {

// `code` is the window system's number of the key (what the toolkit's key state is indexed by);
// `key` the same key as shortcuts name it, none for a key no shortcut can name.
struct KeyEvent {
    int code = 0;
    std::optional<Key> key;
    bool pressed = true;
    bool repeat = false;  // an automatic repeat of a held key
    Modifiers modifiers;
};

// The modifiers held from now on, without a key of their own changing.
struct ModifiersEvent {
    Modifiers modifiers;
};

struct TextEvent {
    char32_t codepoint = 0;
};

struct PointerMoved {
    float x = 0;
    float y = 0;
};

// The pointer left the window.
struct PointerGone {};

enum class PointerButton : std::uint8_t { primary = 0, secondary = 1, middle = 2, extra1 = 3, extra2 = 4 };

// A place on the screen (the root window), in points.
struct ScreenPoint {
    float x = 0;
    float y = 0;
};

// `at`: when the window system made it, so that a double click is told by the presses' own
// times rather than by frames, which an idle window runs few of and a slow one runs late.
// `server_ms`: the same time by the X server's clock (milliseconds), where the server gave one;
// two presses are compared by it, as the desktop's double-click time is meant. `on_screen`: where
// the X server said it was made on the screen, which a window moving between two presses (going
// full screen under a window manager) does not change.
struct ButtonEvent {
    PointerButton button = PointerButton::primary;
    bool pressed = true;
    float x = 0;
    float y = 0;
    Modifiers modifiers;
    std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now();
    std::optional<std::int64_t> server_ms = std::nullopt;
    std::optional<ScreenPoint> on_screen = std::nullopt;
};

enum class WheelUnit : std::uint8_t { point, line, page };

// A wheel's turn in points: a line is 40 points, a page five lines.
inline constexpr float points_per_wheel_line = 40.0f;
inline constexpr float wheel_lines_per_page = 5.0f;
inline float wheel_points(WheelUnit unit, float delta) {
    switch (unit) {
        case WheelUnit::point: return delta;
        case WheelUnit::line: return delta * points_per_wheel_line;
        case WheelUnit::page: return delta * wheel_lines_per_page * points_per_wheel_line;
    }
    return delta;
}

// Positive dy: turned away from the user (scrolls a list towards its top).
struct WheelEvent {
    WheelUnit unit = WheelUnit::line;
    float dx = 0;
    float dy = 0;
    Modifiers modifiers;
};

struct FilesDropped {
    std::vector<std::filesystem::path> paths;
};

struct FocusChanged {
    bool focused = true;
};

// The window's pixels as the previous frame drew them: RGBA, rows top to bottom.
struct ScreenshotEvent {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

using InputEvent = std::variant<KeyEvent, ModifiersEvent, TextEvent, PointerMoved, PointerGone, ButtonEvent, WheelEvent,
                                FilesDropped, FocusChanged, ScreenshotEvent>;

// The shortcut key of a window-system key code, and back (-1 for a key without a code). Key
// codes name positions on a US keyboard.
std::optional<Key> key_of_code(int code);
int code_of_key(Key key);

// What the active keyboard layout prints on a key (the window system's key name for the code and
// scancode: "z", "m", "&", "ß"), none for a key it does not name.
using KeyNameLookup = std::function<std::optional<std::string>(int code, int scancode)>;

// The key as the user sees it printed: a printable key whose layout name is one letter, digit or
// punctuation mark that shortcuts can name is that key, so that the key printed Z is Z on a German
// or French keyboard; every other key (arrows, Enter, the keypad, a key printing "é") keeps its code's key.
std::optional<Key> layout_key(int code, int scancode, const KeyNameLookup& names);

// A key event for `key`, as the harness injects it.
KeyEvent key_event(Key key, bool pressed, Modifiers modifiers);

// Turns the window system's callbacks into events. Modifiers of a key or button come with the
// callback; the wheel and the pointer take those of the last key event. Focus loss forgets every
// held key and button, so that no later event carries a Ctrl that was let go in another window.
class InputCollector {
public:
    // The layout's key names, by which printable keys are translated (without it, key codes
    // are taken as US positions).
    void set_key_names(KeyNameLookup names) { names_ = std::move(names); }
    // The clock that stamps button events that come without a time (the steady clock unless set).
    void set_clock(std::function<std::chrono::steady_clock::time_point()> clock) { clock_ = std::move(clock); }

    // `action`: 0 release, 1 press, 2 repeat; `mods` in the window system's bit layout.
    void key(int key, int action, int mods, int scancode = -1);
    // `at`: when the window system made the event, where it says; else the clock's time now.
    // `server_ms` and `on_screen`: the X server's time and screen place of the event, where it gave them.
    void button(int button, int action, int mods, std::optional<std::chrono::steady_clock::time_point> at = std::nullopt,
                std::optional<std::int64_t> server_ms = std::nullopt,
                std::optional<ScreenPoint> on_screen = std::nullopt);
    void text(unsigned codepoint);
    void pointer(float x, float y);  // points
    void pointer_left();
    void wheel(float dx, float dy);
    void drop(std::vector<std::filesystem::path> paths);
    void focus(bool focused);
    void screenshot(ScreenshotEvent shot);

    // The events since the last take.
    std::vector<InputEvent> take();

private:
    std::vector<InputEvent> events_;
    KeyNameLookup names_;
    std::function<std::chrono::steady_clock::time_point()> clock_;
    Modifiers modifiers_;
    float x_ = 0;
    float y_ = 0;
};

// Writes events into the toolkit's input state, one frame at a time. A button or key that
// changes twice in one frame would lose the press (the toolkit derives clicks from state between
// frames), so the second change and everything after it wait for the next frame, as do pointer
// moves and modifier changes that follow a button change and a press that follows a pointer move.
// Focus lost while a button is held takes the pointer away before it lets go, so that the press
// is cancelled rather than completed.
class InputFeed {
public:
    // Feeds what was held back last time, then `events`; leaves in `events` what the toolkit was
    // given in this frame (the frame's input as the App reads it).
    void feed(std::vector<InputEvent>& events, ImGuiIO& io);

    bool held_back() const { return !pending_.empty(); }

private:
    void write_modifiers(ImGuiIO& io, const Modifiers& modifiers);
    void release_everything(ImGuiIO& io);

    std::vector<InputEvent> pending_;
    std::array<bool, 5> buttons_{};
    Modifiers modifiers_;  // as the toolkit was last given them
};

}  // namespace tolvanex
