/*
 * Tests turning window-system callbacks into toolkit input frame by frame. InputCollector records
 * GLFW-style key, button, pointer, wheel, text and focus calls as InputEvent values, and with key
 * names set it names printable keys by the layout's printed letter rather than the US position.
 * InputFeed is fed one batch per frame into ImGui's IO. It may hold events back for later frames,
 * which held_back() reports, so a press and release gathered in one batch still show as a click
 * and then a release. Each test runs a HeadlessUi toolkit so ImGui frames can run without a
 * window, and ends by checking that nothing is left held back.
 */
#include "window/input.hpp"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shortcut_capture.hpp"
#include "support/headless_ui.hpp"
#include "window/toolkit.hpp"

using namespace tolvanex;
using tolvanex::testing::HeadlessUi;

namespace {

// What one frame showed the toolkit's widgets.
struct Seen {
    bool clicked = false;
    bool released = false;
    bool ctrl = false;
    ImVec2 position;
    bool key_pressed = false;
    std::size_t events = 0;  // the frame's input as the App reads it
    // Only the four flags are compared; position and events are left out, so the case tables need
    // not give them and the tests that care read them directly.
    friend bool operator==(const Seen& a, const Seen& b) {
        return a.clicked == b.clicked && a.released == b.released && a.ctrl == b.ctrl &&
               a.key_pressed == b.key_pressed;
    }
};

// Builds an expected frame for the tables; position and events stay default because operator==
// ignores them.
Seen seen(bool clicked, bool released, bool ctrl, bool key_pressed = false) {
    Seen result;
    result.clicked = clicked;
    result.released = released;
    result.ctrl = ctrl;
    result.key_pressed = key_pressed;
    return result;
}

// Printed on a mismatch; like operator==, it leaves out position and event count.
std::string describe(const Seen& seen) {
    return "clicked=" + std::to_string(seen.clicked) + " released=" + std::to_string(seen.released) +
           " ctrl=" + std::to_string(seen.ctrl) + " key_pressed=" + std::to_string(seen.key_pressed);
}

// The feed takes the vector by reference and leaves in it what it handed the toolkit this frame,
// held-back events included: four events in can leave one, and an empty batch can come back with
// one.
Seen run_frame(InputFeed& feed, std::vector<InputEvent> events) {
    feed.feed(events, ImGui::GetIO());
    ImGui::NewFrame();
    // Read between NewFrame and Render because ImGui computes clicks and releases as edges when
    // the frame starts.
    Seen seen{ImGui::IsMouseClicked(ImGuiMouseButton_Left), ImGui::IsMouseReleased(ImGuiMouseButton_Left),
              ImGui::GetIO().KeyCtrl, ImGui::GetIO().MousePos, key_pressed(GLFW_KEY_K, false),
              events.size()};
    ImGui::Render();
    return seen;
}

// All of a script's calls go into one batch given to the first frame; the following frames get
// nothing new, so only held-back events reach them.
struct Case {
    const char* name;
    std::function<void(InputCollector&)> script;  // what the window system reports, all before one frame
    std::vector<Seen> frames;                     // what the following frames show
};

}  // namespace

// First case traced: move, press and release in one batch give frame 0 the pointer only, frame 1
// the click, frame 2 the release and frame 3 nothing.
TEST(InputFeed, BatchesBecomeWhatAPersonDidFrameByFrame) {
    const Case cases[] = {
        {"a move, a press and a release in one batch: the pointer arrives, then one click, the release a frame later",
         [](InputCollector& in) {
             in.pointer(100, 50);
             in.button(GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
             in.button(GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, 0);
         },
         {seen(false, false, false), seen(true, false, false), seen(false, true, false), seen(false, false, false)}},
        {"two clicks in one batch are two clicks",
         [](InputCollector& in) {
             // Four events in one batch, four frames: each press and each release gets a frame of
             // its own.
             for (int i = 0; i < 2; ++i) {
                 in.button(GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
                 in.button(GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, 0);
             }
         },
         {seen(true, false, false), seen(false, true, false), seen(true, false, false), seen(false, true, false)}},
        {"focus lost while Ctrl is held: no Ctrl is left held",
         [](InputCollector& in) {
             // The Ctrl press and the focus loss arrive together, so Ctrl is not reported as held
             // in either frame.
             in.key(GLFW_KEY_LEFT_CONTROL, GLFW_PRESS, 0);
             in.focus(false);
         },
         {seen(false, false, false), seen(false, false, false)}},
        {"focus lost while Ctrl is held: the next click has no Ctrl",
         [](InputCollector& in) {
             // The click after focus returns carries no Ctrl, even though Ctrl's release was never
             // reported.
             in.key(GLFW_KEY_LEFT_CONTROL, GLFW_PRESS, 0);
             in.focus(false);
             in.focus(true);
             in.button(GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
             in.button(GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, 0);
         },
         {seen(true, false, false), seen(false, true, false)}},
        {"focus lost while the button is down: it comes up",
         [](InputCollector& in) {
             // The press is shown, and the focus loss brings a release on the next frame, so no
             // button stays down.
             in.button(GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
             in.focus(false);
         },
         {seen(true, false, false), seen(false, true, false), seen(false, false, false)}},
        {"Ctrl held through a click stays on the click",
         [](InputCollector& in) {
             in.key(GLFW_KEY_LEFT_CONTROL, GLFW_PRESS, 0);
             // The window system reports Ctrl both as its own key press and in each button's mods;
             // both frames show it.
             in.button(GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, GLFW_MOD_CONTROL);
             in.button(GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, GLFW_MOD_CONTROL);
         },
         {seen(true, false, true), seen(false, true, true)}},
        {"a key pressed and let go in one batch is pressed once",
         [](InputCollector& in) {
             // Pressed and released in one batch, K counts as pressed in frame 0 only.
             in.key(GLFW_KEY_K, GLFW_PRESS, 0);
             in.key(GLFW_KEY_K, GLFW_RELEASE, 0);
         },
         {seen(false, false, false, true), seen(false, false, false)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh toolkit per case, so no held key, button or frame count carries over between
        // cases.
        HeadlessUi toolkit;
        InputFeed feed;
        InputCollector collector;
        c.script(collector);
        std::vector<InputEvent> events = collector.take();
        for (std::size_t i = 0; i < c.frames.size(); ++i) {
            // std::exchange empties `events` after the first frame, so later frames pass an empty
            // batch.
            const Seen seen = run_frame(feed, std::exchange(events, {}));
            EXPECT_EQ(seen, c.frames[i]) << "frame " << i << ": " << describe(seen);
        }
        // The tables list enough frames for every held-back event to have been delivered.
        EXPECT_FALSE(feed.held_back());
    }
}

// Each variant must scroll exactly as far as the first one, where the pointer stays over the list.
TEST(InputFeed, AWheelTurnedAndThePointerTakenAwayInOneBatchScrollsWhereItTurned) {
    // A list under the pointer at (100, 100); the pointer then leaves it, or the window, in the
    // same batch, as when slow frames gather a fast flick and the move after it.
    const std::function<void(InputCollector&)> afterwards[] = {
        [](InputCollector&) {},
        [](InputCollector& in) { in.pointer(100, 700); },
        [](InputCollector& in) { in.pointer_left(); },
        [](InputCollector& in) {
            in.pointer_left();
            in.pointer(100, 700);
        },
    };
    // Set by the first variant and then compared against by the others.
    std::optional<float> expected;
    for (std::size_t c = 0; c < std::size(afterwards); ++c) {
        SCOPED_TRACE(c);
        HeadlessUi toolkit;
        InputFeed feed;
        InputCollector collector;
        float scrolled = 0;
        const auto frame = [&](std::vector<InputEvent> events) {
            feed.feed(events, ImGui::GetIO());
            ImGui::NewFrame();
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(400, 400));
            ImGui::Begin("list", nullptr, ImGuiWindowFlags_NoDecoration);
            ImGui::Dummy(ImVec2(300, 20000));
            scrolled = ImGui::GetScrollY();
            ImGui::End();
            ImGui::Render();
        };
        // The pointer arrives, then an empty frame, so the list is hovered before the wheel turns.
        collector.pointer(100, 100);
        frame(collector.take());
        frame({});
        // Five steps of -1 scroll the list downward, so the scroll offset grows.
        for (int step = 0; step < 5; ++step) collector.wheel(0, -1);
        afterwards[c](collector);
        frame(collector.take());
        // Three further frames give the feed time to deliver any wheel steps it held back.
        for (int later = 0; later < 3; ++later) frame({});
        EXPECT_GT(scrolled, 0.0f);
        if (!expected) expected = scrolled;
        // Exact equality: the wheel steps are applied while the pointer is still over the list,
        // before the later move or leave takes effect.
        EXPECT_EQ(scrolled, *expected) << "five steps, whatever the pointer did after them";
        EXPECT_FALSE(feed.held_back());
    }
}

// Pointer at (10, 20), press, move to (300, 200), release, all in one batch.
TEST(InputFeed, AClickHappensWhereThePointerWasPressedAndEachEventIsSeenOnce) {
    HeadlessUi toolkit;
    InputFeed feed;
    InputCollector collector;
    collector.pointer(10, 20);
    collector.button(GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
    collector.pointer(300, 200);
    collector.button(GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, 0);
    const Seen arrival = run_frame(feed, collector.take());
    EXPECT_FALSE(arrival.clicked);
    // The first frame gets only the pointer arrival: one event of the four.
    EXPECT_EQ(arrival.events, 1u);
    const Seen press = run_frame(feed, {});
    EXPECT_TRUE(press.clicked);
    // The press is delivered with the pointer where it was pressed, not where the batch ended.
    EXPECT_EQ(press.position.x, 10.0f);
    EXPECT_EQ(press.position.y, 20.0f);
    EXPECT_EQ(press.events, 1u);
    const Seen release = run_frame(feed, {});
    EXPECT_TRUE(release.released);
    EXPECT_EQ(release.position.x, 300.0f);
    // The move and the release come together in the third frame, so two events and position 300.
    EXPECT_EQ(release.events, 2u);
}

// Two side-by-side buttons that allow overlap, as the grid's cells do (their icon buttons lie over
// them); a pointer that jumps from one to the other and clicks at once (a touch, a fast flick, one
// batch of events) clicks the one it landed on.
TEST(InputFeed, APointerThatJumpsOntoAnOverlappableButtonAndClicksAtOnceClicksIt) {
    HeadlessUi toolkit;
    InputFeed feed;
    InputCollector collector;
    // Click counts per cell: cell 0 spans x 10–160 and cell 1 spans x 210–360, both y 10–160.
    int clicks[2] = {0, 0};
    const auto frame = [&](std::vector<InputEvent> events) {
        feed.feed(events, ImGui::GetIO());
        toolkit.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(400, 200));
            ImGui::Begin("cells", nullptr, ImGuiWindowFlags_NoDecoration);
            for (int i = 0; i < 2; ++i) {
                ImGui::SetCursorScreenPos(ImVec2(10.0f + 200.0f * static_cast<float>(i), 10.0f));
                ImGui::PushID(i);
                if (overlapped_invisible_button("cell", ImVec2(150, 150), ImGuiButtonFlags_MouseButtonLeft)) ++clicks[i];
                ImGui::PopID();
            }
            ImGui::End();
        });
    };
    // The pointer settles over cell 0 for two frames so that cell is the hovered item.
    collector.pointer(50, 50);
    frame(collector.take());
    frame({});
    // The jump to (250, 50) lies inside cell 1 and comes in the same batch as the press and
    // release.
    collector.pointer(250, 50);
    collector.button(GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
    collector.button(GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, 0);
    frame(collector.take());
    // Up to four frames drain what the feed held back; one more frame lets the release's click be
    // reported.
    for (int i = 0; i < 4 && feed.held_back(); ++i) frame({});
    frame({});
    EXPECT_EQ(clicks[0], 0);
    EXPECT_EQ(clicks[1], 1);
}

// Six calls give six events; the focus loss takes index 4 and is not inspected.
TEST(InputCollector, ModifierKeysOnlyChangeTheHeldStateAndTheWheelCarriesIt) {
    InputCollector collector;
    collector.key(GLFW_KEY_LEFT_CONTROL, GLFW_PRESS, 0);
    collector.wheel(0, 1);
    collector.key(GLFW_KEY_Z, GLFW_PRESS, GLFW_MOD_CONTROL);
    collector.key(GLFW_KEY_Z, GLFW_REPEAT, GLFW_MOD_CONTROL);
    collector.focus(false);
    collector.wheel(0, -1);
    const std::vector<InputEvent> events = collector.take();
    ASSERT_EQ(events.size(), 6u);
    // A Ctrl press is recorded as a change of held modifiers, not as a key event.
    EXPECT_TRUE(std::get<ModifiersEvent>(events[0]).modifiers.ctrl);
    EXPECT_TRUE(std::get<WheelEvent>(events[1]).modifiers.ctrl);
    const auto& z = std::get<KeyEvent>(events[2]);
    EXPECT_EQ(z.key, Key::Z);
    EXPECT_TRUE(z.modifiers.ctrl);
    EXPECT_FALSE(z.repeat);
    EXPECT_TRUE(std::get<KeyEvent>(events[3]).repeat);
    // The focus loss cleared the held Ctrl, so the later wheel turn carries none.
    EXPECT_FALSE(std::get<WheelEvent>(events[5]).modifiers.ctrl);
}

// The keys the toolkit's own widgets read, as the window system reports them: a text field takes
// typing, Ctrl+A, a key held across frames and the keypad's Enter alike with every release of
// the toolkit the program builds with.
TEST(ToolkitKeys, ATextFieldTakesCtrlAAHeldKeyAndTheKeypadsEnter) {
    HeadlessUi toolkit;
    InputFeed feed;
    InputCollector collector;
    std::array<char, 32> text{};
    bool entered = false, left_down = false, left_pressed = false;
    const auto frame = [&] {
        std::vector<InputEvent> events = collector.take();
        feed.feed(events, ImGui::GetIO());
        toolkit.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(400, 200));
            ImGui::Begin("form", nullptr, ImGuiWindowFlags_NoDecoration);
            // The field takes keyboard focus whenever nothing is active, so typing reaches it
            // without a click.
            if (!ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
            entered = ImGui::InputText("##name", text.data(), text.size(), ImGuiInputTextFlags_EnterReturnsTrue);
            left_down = key_down(GLFW_KEY_LEFT);
            left_pressed = key_pressed(GLFW_KEY_LEFT, false);
            ImGui::End();
        });
    };
    // Until the feed has given the toolkit everything it held back.
    const auto settle = [&] {
        frame();
        for (int i = 0; i < 10 && feed.held_back(); ++i) frame();
    };
    const auto type = [&](const char* letters) {
        for (const char* c = letters; *c != 0; ++c) collector.text(static_cast<unsigned>(*c));
        settle();
    };
    const auto tap = [&](int key, int mods) {
        collector.key(key, GLFW_PRESS, mods);
        collector.key(key, GLFW_RELEASE, mods);
        settle();
    };
    // Two settles let the field take focus and become active before any typing.
    settle();
    settle();
    type("abc");
    EXPECT_STREQ(text.data(), "abc");

    // Ctrl goes down as its own key first, then A is tapped with the Ctrl mod, matching the order
    // the window system uses.
    collector.key(GLFW_KEY_LEFT_CONTROL, GLFW_PRESS, 0);
    tap(GLFW_KEY_A, GLFW_MOD_CONTROL);
    collector.key(GLFW_KEY_LEFT_CONTROL, GLFW_RELEASE, GLFW_MOD_CONTROL);
    tap(GLFW_KEY_BACKSPACE, 0);
    EXPECT_STREQ(text.data(), "") << "Ctrl+A selected all and Backspace took it";

    type("xy");
    // The Left press stays held across frames: pressed in the first frame only, down in the next
    // five.
    collector.key(GLFW_KEY_LEFT, GLFW_PRESS, 0);
    frame();
    EXPECT_TRUE(left_down && left_pressed);
    for (int i = 0; i < 5; ++i) {
        frame();
        EXPECT_TRUE(left_down) << "frame " << i << " after the press";
        EXPECT_FALSE(left_pressed) << "frame " << i << " after the press";
    }
    collector.key(GLFW_KEY_LEFT, GLFW_RELEASE, 0);
    frame();
    EXPECT_FALSE(left_down);
    type("z");
    // "xy" leaves the caret after y; one move left puts it between x and y; z goes there, giving
    // "xzy".
    EXPECT_STREQ(text.data(), "xzy") << "the held arrow moved the caret once";

    // Enter on the keypad ends the input while still down; its release is settled afterwards.
    collector.key(GLFW_KEY_KP_ENTER, GLFW_PRESS, 0);
    frame();
    EXPECT_TRUE(entered) << "the keypad's Enter ends the input";
    collector.key(GLFW_KEY_KP_ENTER, GLFW_RELEASE, 0);
    settle();
}

TEST(KeyCodes, EveryShortcutKeyHasACodeThatMapsBack) {
    // Every Key from 0 to key_count - 1 must have a non-negative code that maps back to the same
    // Key.
    for (std::size_t i = 0; i < key_count; ++i) {
        const auto key = static_cast<Key>(i);
        const int code = code_of_key(key);
        ASSERT_GE(code, 0) << i;
        EXPECT_EQ(key_of_code(code), key) << i;
    }
    // Keypad keys map to the plain Enter and digit keys; Shift and unknown codes map to no key.
    EXPECT_EQ(key_of_code(GLFW_KEY_KP_ENTER), Key::Enter);
    EXPECT_EQ(key_of_code(GLFW_KEY_KP_5), Key::Num5);
    EXPECT_FALSE(key_of_code(GLFW_KEY_LEFT_SHIFT));
    EXPECT_FALSE(key_of_code(GLFW_KEY_UNKNOWN));
}

namespace {

// X keycodes (evdev) of the keys the rows press, by their US position.
constexpr int sc_1 = 10, sc_2 = 11, sc_0 = 19, sc_q = 24, sc_w = 25, sc_y = 29, sc_a = 38, sc_k = 45,
              sc_semicolon = 47, sc_z = 52, sc_x = 53, sc_m = 58;

// What a layout prints on each key, by scancode; keys it does not list have no name.
using Layout = std::map<int, std::string>;

// On qwerty each key prints its US position, so every name matches the position.
const Layout qwerty = {{sc_1, "1"}, {sc_2, "2"}, {sc_0, "0"}, {sc_q, "q"}, {sc_w, "w"}, {sc_y, "y"},
                       {sc_a, "a"}, {sc_k, "k"}, {sc_semicolon, ";"}, {sc_z, "z"}, {sc_x, "x"}, {sc_m, "m"}};
// On qwertz the Y and Z positions swap and the semicolon position prints "ö".
const Layout qwertz = {{sc_1, "1"}, {sc_2, "2"}, {sc_0, "0"}, {sc_q, "q"}, {sc_w, "w"}, {sc_y, "z"},
                       {sc_a, "a"}, {sc_k, "k"}, {sc_semicolon, "\u00f6"}, {sc_z, "y"}, {sc_x, "x"}, {sc_m, "m"}};
// On azerty A/Q and W/Z swap, the semicolon position prints "m", M prints ",", and the digit row
// prints symbols.
const Layout azerty = {{sc_1, "&"}, {sc_2, "\u00e9"}, {sc_0, "\u00e0"}, {sc_q, "a"}, {sc_w, "z"}, {sc_y, "y"},
                       {sc_a, "q"}, {sc_k, "k"}, {sc_semicolon, "m"}, {sc_z, "w"}, {sc_x, "x"}, {sc_m, ","}};

// The key that the collector (the window glue's key callback) reports for one press.
std::optional<Key> pressed_key(const Layout& layout, int code, int scancode) {
    InputCollector collector;
    // The callback answers by scancode alone; a scancode missing from the layout gets no name.
    collector.set_key_names([&](int, int s) -> std::optional<std::string> {
        const auto found = layout.find(s);
        if (found == layout.end()) return std::nullopt;
        return found->second;
    });
    collector.key(code, GLFW_PRESS, 0, scancode);
    const std::vector<InputEvent> events = collector.take();
    // Any other result gives Key::Backtick, which no row expects, so that row fails.
    if (events.size() != 1 || !std::holds_alternative<KeyEvent>(events[0])) return Key::Backtick;  // never expected
    return std::get<KeyEvent>(events[0]).key;
}

}  // namespace

// Example: qwertz at the US Y position with scancode sc_y prints "z", so Key::Z is expected.
TEST(LayoutKeys, PrintableKeysAreTheKeysAsPrinted) {
    struct Row {
        const char* layout_name;
        const Layout* layout;
        int code;  // the US position the window system reports
        int scancode;
        std::optional<Key> key;
    };
    const Row rows[] = {
        {"qwerty", &qwerty, GLFW_KEY_Z, sc_z, Key::Z},          {"qwerty", &qwerty, GLFW_KEY_Y, sc_y, Key::Y},
        {"qwerty", &qwerty, GLFW_KEY_A, sc_a, Key::A},          {"qwerty", &qwerty, GLFW_KEY_Q, sc_q, Key::Q},
        {"qwerty", &qwerty, GLFW_KEY_W, sc_w, Key::W},          {"qwerty", &qwerty, GLFW_KEY_M, sc_m, Key::M},
        {"qwerty", &qwerty, GLFW_KEY_K, sc_k, Key::K},          {"qwerty", &qwerty, GLFW_KEY_X, sc_x, Key::X},
        {"qwerty", &qwerty, GLFW_KEY_1, sc_1, Key::Num1},       {"qwerty", &qwerty, GLFW_KEY_0, sc_0, Key::Num0},
        {"qwertz", &qwertz, GLFW_KEY_Y, sc_y, Key::Z},          {"qwertz", &qwertz, GLFW_KEY_Z, sc_z, Key::Y},
        {"qwertz", &qwertz, GLFW_KEY_A, sc_a, Key::A},          {"qwertz", &qwertz, GLFW_KEY_Q, sc_q, Key::Q},
        {"qwertz", &qwertz, GLFW_KEY_W, sc_w, Key::W},          {"qwertz", &qwertz, GLFW_KEY_M, sc_m, Key::M},
        {"qwertz", &qwertz, GLFW_KEY_K, sc_k, Key::K},          {"qwertz", &qwertz, GLFW_KEY_X, sc_x, Key::X},
        {"qwertz", &qwertz, GLFW_KEY_2, sc_2, Key::Num2},
        // "ö" is no key a shortcut can name: the position's key stays.
        {"qwertz", &qwertz, GLFW_KEY_SEMICOLON, sc_semicolon, Key::Semicolon},
        {"azerty", &azerty, GLFW_KEY_W, sc_w, Key::Z},          {"azerty", &azerty, GLFW_KEY_Z, sc_z, Key::W},
        {"azerty", &azerty, GLFW_KEY_Q, sc_q, Key::A},          {"azerty", &azerty, GLFW_KEY_A, sc_a, Key::Q},
        {"azerty", &azerty, GLFW_KEY_Y, sc_y, Key::Y},          {"azerty", &azerty, GLFW_KEY_SEMICOLON, sc_semicolon, Key::M},
        {"azerty", &azerty, GLFW_KEY_M, sc_m, Key::Comma},      {"azerty", &azerty, GLFW_KEY_K, sc_k, Key::K},
        {"azerty", &azerty, GLFW_KEY_X, sc_x, Key::X},
        // The digit row prints "&", "é", "à": the digits stay where they are.
        {"azerty", &azerty, GLFW_KEY_1, sc_1, Key::Num1},       {"azerty", &azerty, GLFW_KEY_2, sc_2, Key::Num2},
        {"azerty", &azerty, GLFW_KEY_0, sc_0, Key::Num0},
        // Named keys and the keypad have no layout name to follow.
        {"azerty", &azerty, GLFW_KEY_LEFT, 113, Key::ArrowLeft}, {"azerty", &azerty, GLFW_KEY_ENTER, 36, Key::Enter},
        {"azerty", &azerty, GLFW_KEY_ESCAPE, 9, Key::Escape},   {"azerty", &azerty, GLFW_KEY_KP_5, 84, Key::Num5},
        {"azerty", &azerty, GLFW_KEY_F5, 71, Key::F5},
    };
    // Each row checks one press on its own fresh collector, so no row's names affect another.
    for (const Row& row : rows) {
        EXPECT_EQ(pressed_key(*row.layout, row.code, row.scancode), row.key)
            << row.layout_name << " code " << row.code << " scancode " << row.scancode;
    }
    // The keypad keeps its digits even where a layout names them otherwise.
    EXPECT_EQ(pressed_key(Layout{{84, "x"}}, GLFW_KEY_KP_5, 84), Key::Num5);
    // Without the layout's names, codes are US positions.
    InputCollector collector;
    // No key names were set on this collector, so the US code is used as is: Y stays Y.
    collector.key(GLFW_KEY_Y, GLFW_PRESS, GLFW_MOD_CONTROL, sc_y);
    EXPECT_EQ(std::get<KeyEvent>(collector.take().at(0)).key, Key::Y);
}

TEST(LayoutKeys, TheEditorStoresThePrintedKey) {
    // On a German keyboard the key at the US Z position prints Y.
    InputCollector collector;
    // Scancode sc_z prints "y" on qwertz.
    collector.set_key_names([](int, int scancode) -> std::optional<std::string> {
        const auto found = qwertz.find(scancode);
        return found == qwertz.end() ? std::nullopt : std::optional<std::string>(found->second);
    });
    collector.key(GLFW_KEY_Z, GLFW_PRESS, 0, sc_z);
    ShortcutMap shortcuts;
    std::uint8_t capturing = action_keep;
    std::optional<std::string> message;
    // Capturing for action_keep takes the collected press and stores it under "keep" as the
    // printed "Y", not the US position "Z".
    EXPECT_EQ(capture_shortcut(shortcuts, capturing, message, collector.take()), CaptureResult::stored);
    EXPECT_EQ(shortcuts.at("keep").key, "Y");
}
