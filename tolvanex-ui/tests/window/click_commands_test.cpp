// What the App sends to the engine for what the window system reports: the callbacks' events go
// through the input glue (collector and feed) into real grid and viewer frames, and the test is the
// engine, answering each command with the listing it leaves.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "actions.hpp"
#include "clicks.hpp"
#include "engine_link.hpp"
#include "grid.hpp"
#include "grid_rules.hpp"
#include "support/engine_less_app.hpp"
#include "viewer.hpp"
#include "window/input.hpp"

using namespace tolvanex;

namespace {

// Where a row's events are aimed.
struct Targets {
    ImVec2 cell;    // the fourth photo's cell (the viewer's photo in the viewer)
    ImVec2 rotate;  // its rotate button
    ImVec2 expand;  // its expand button (the viewer's collapse button in the viewer)
    ImVec2 other;   // the sixth photo's cell
};

// One burst of callbacks, then the frames that deliver it, each `frame_seconds` long (a slow
// frame, or an idle window that runs few), then `pause_after` seconds without input.
struct Batch {
    std::function<void(InputCollector&, const Targets&)> events;
    float pause_after = 0.0f;
    float frame_seconds = 0.001f;
};

struct Row {
    const char* name;
    std::vector<Batch> batches;
    std::vector<std::string> sent;  // the commands, in the order the engine receives them
    int reply_frames = 0;           // how many frames the engine takes to answer a command
};

constexpr int ctrl_key = GLFW_KEY_LEFT_CONTROL;
constexpr int shift_key = GLFW_KEY_LEFT_SHIFT;
constexpr int left = GLFW_MOUSE_BUTTON_LEFT;
constexpr int right = GLFW_MOUSE_BUTTON_RIGHT;

void press(InputCollector& in, int button, int mods = 0) { in.button(button, GLFW_PRESS, mods); }
void release(InputCollector& in, int button, int mods = 0) { in.button(button, GLFW_RELEASE, mods); }
// The window system reports a modifier key with the modifiers held before it.
void key_down(InputCollector& in, int key, int mods_before = 0) { in.key(key, GLFW_PRESS, mods_before); }
void key_up(InputCollector& in, int key, int mods_before) { in.key(key, GLFW_RELEASE, mods_before); }

Batch at(std::function<void(InputCollector&)> events, float pause_after = 0.0f) {
    return Batch{[events = std::move(events)](InputCollector& in, const Targets&) { events(in); }, pause_after};
}
Batch move_to_cell(float dx = 0.0f) {
    return Batch{[dx](InputCollector& in, const Targets& t) { in.pointer(t.cell.x + dx, t.cell.y); }};
}
Batch move_to_rotate() {
    return Batch{[](InputCollector& in, const Targets& t) { in.pointer(t.rotate.x, t.rotate.y); }};
}
Batch move_to_expand() {
    return Batch{[](InputCollector& in, const Targets& t) { in.pointer(t.expand.x, t.expand.y); }};
}
Batch move_to_other() {
    return Batch{[](InputCollector& in, const Targets& t) { in.pointer(t.other.x, t.other.y); }};
}
void click(InputCollector& in, int button = GLFW_MOUSE_BUTTON_LEFT, int mods = 0) {
    in.button(button, GLFW_PRESS, mods);
    in.button(button, GLFW_RELEASE, mods);
}
// A click whose press and release the X server stamped at `server_ms` and 40 ms later.
void stamped_click(InputCollector& in, std::int64_t server_ms) {
    in.button(GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0, std::nullopt, server_ms);
    in.button(GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, 0, std::nullopt, server_ms + 40);
}
void tap(InputCollector& in, int key) {
    in.key(key, GLFW_PRESS, 0);
    in.key(key, GLFW_RELEASE, 0);
}

std::string ids_text(const std::vector<PhotoId>& ids) {
    std::string text;
    for (const PhotoId id : ids) text += (text.empty() ? "" : ",") + std::to_string(id);
    return text;
}

std::string describe(const EngineCommand& command) {
    if (const auto* sort = std::get_if<SortCommand>(&command)) {
        return std::string(sort->reject ? "reject " : "keep ") + ids_text(sort->ids);
    }
    if (const auto* rotate = std::get_if<RotateCommand>(&command)) {
        return std::string(rotate->clockwise ? "rotate cw " : "rotate ccw ") + std::to_string(rotate->id);
    }
    if (std::holds_alternative<UndoCommand>(command)) return "undo";
    return "other";
}

// Twelve photos, ids 1 to 12 in display order; the fourth cell is aimed at, so that the fifth
// photo slides into it when the fourth leaves. The collector stamps its events with the test's clock,
// which the frames advance.
class ClickCommands : public ::testing::Test {
protected:
    ClickCommands() {
        engine.list({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
        ImGui::GetIO().DeltaTime = 0.001f;
        collector.set_clock([this] { return now; });
    }

    void draw() {
        engine.frame([&] {
            // As the frame body does: a reply waits while a button goes down.
            if (!note_button_presses(engine.app, engine.ui.context)) drain_engine_replies(engine.app, engine.ui.context);
            dispatch_keys(engine.app, engine.ui.context);
            if (engine.app.viewer_open) {
                draw_viewer(engine.app, engine.ui.context);
            } else {
                show_grid(engine.app, engine.ui.context);
            }
        });
    }

    // One frame as the window loop runs it: the collected events through the feed, then the App.
    void frame(float seconds) {
        ImGui::GetIO().DeltaTime = seconds;
        now += std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<float>(seconds));
        std::vector<InputEvent> events = collector.take();
        feed.feed(events, ImGui::GetIO());
        engine.ui.context.set_events(std::move(events));
        draw();
        answer();
    }

    // The engine: every Sort takes its photos out of the listing; the reply comes `reply_frames`
    // frames after the command.
    void answer() {
        while (auto command = engine.sent()) {
            sent.push_back(describe(*command));
            in_work.push_back({std::move(*command), reply_frames});
        }
        while (!in_work.empty() && in_work.front().second-- <= 0) {
            const EngineCommand command = std::move(in_work.front().first);
            in_work.erase(in_work.begin());
            EngineReply reply;
            reply.folder = engine.app.folder;
            reply.photos = engine.app.photos;
            if (const auto* sort = std::get_if<SortCommand>(&command)) {
                std::erase_if(reply.photos, [&](const PhotoGroup& p) { return std::ranges::count(sort->ids, p.id) > 0; });
            }
            reply.rotations.assign(reply.photos.size(), 0);
            reply.final_order = true;
            ASSERT_TRUE(engine.replies.sender.send(std::move(reply)));
        }
    }

    Targets targets() const {
        const GridLayout& layout = engine.app.grid_layout;
        const Rect origin = engine.app.grid_rect;
        Rect cell;
        if (engine.app.viewer_open) {
            // The viewer's area fills the panel inside its padding.
            const ImVec2 size = ImGui::GetIO().DisplaySize;
            const ImVec2 pad = ImGui::GetStyle().WindowPadding;
            cell = Rect{pad.x, pad.y, size.x - pad.x, size.y - pad.y};
        } else {
            // The fourth cell, or the last one once a batch has emptied the listing before it.
            const Rect& r = layout.rects.at(std::min<std::size_t>(3, layout.rects.size() - 1));
            cell = Rect{origin.x0 + r.x0, origin.y0 + r.y0, origin.x0 + r.x1, origin.y0 + r.y1};
        }
        const CellButtons buttons = cell_buttons(cell);
        const auto centre = [](const Rect& r) { return ImVec2((r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2); };
        ImVec2 other = centre(cell);
        if (!engine.app.viewer_open && layout.rects.size() > 5) {
            const Rect& r = layout.rects[5];
            other = centre(Rect{origin.x0 + r.x0, origin.y0 + r.y0, origin.x0 + r.x1, origin.y0 + r.y1});
        }
        return {centre(cell), centre(*buttons.rotate), centre(buttons.expand), other};
    }

    // A fresh listing of the six photos, with nothing in flight and nothing held.
    void reset(bool viewer) {
        collector.focus(true);
        for (const int button : {left, right}) release(collector, button);
        for (int i = 0; i < 3; ++i) frame(0.001f);
        while (engine.app.engine_replies.try_recv()) {
        }
        engine.list({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
        engine.app.grid_layout.dirty = true;
        engine.app.busy = false;
        engine.app.viewer_open = viewer;
        engine.app.native_zoom = false;
        engine.app.selected = viewer ? 3 : 0;
        engine.app.waiting_presses.clear();
        engine.app.press_notice.reset();
        sent.clear();
        in_work.clear();
    }

    std::vector<std::string> run(const Row& row) {
        reply_frames = row.reply_frames;
        // Past any double-click time of an earlier click, with the pointer outside the window.
        frame(1.0f);
        for (const Batch& batch : row.batches) {
            batch.events(collector, targets());
            frame(batch.frame_seconds);
            while (feed.held_back()) frame(batch.frame_seconds);
            frame(batch.frame_seconds);
            if (batch.pause_after > 0.0f) frame(batch.pause_after);
        }
        // Until every command was answered and no key press waits any more.
        for (int i = 0; i < 2000 && (!in_work.empty() || engine.app.busy || !engine.app.waiting_presses.empty()); ++i) {
            frame(0.001f);
        }
        reply_frames = 0;
        return sent;
    }

    tolvanex::testing::EngineLessApp engine;
    InputCollector collector;
    InputFeed feed;
    std::chrono::steady_clock::time_point now{};
    std::vector<std::string> sent;
    std::vector<std::pair<EngineCommand, int>> in_work;  // received, not answered yet
    int reply_frames = 0;
};

const std::vector<Row>& grid_rows() {
    static const std::vector<Row> rows = {
        // Modifiers with a click, in one burst.
        {"ctrl down, press, release, ctrl up in one batch rejects through",
         {move_to_cell(), at([](InputCollector& in) {
              key_down(in, ctrl_key);
              press(in, right, GLFW_MOD_CONTROL);
              release(in, right, GLFW_MOD_CONTROL);
              key_up(in, ctrl_key, GLFW_MOD_CONTROL);
          })},
         {"reject 1,2,3,4"}},
        {"ctrl down, left press, release, ctrl up in one batch rejects through",
         {move_to_cell(), at([](InputCollector& in) {
              key_down(in, ctrl_key);
              press(in, left, GLFW_MOD_CONTROL);
              release(in, left, GLFW_MOD_CONTROL);
              key_up(in, ctrl_key, GLFW_MOD_CONTROL);
          })},
         {"reject 1,2,3,4"}},
        {"ctrl and shift down, press, both up, release in one batch rejects through",
         {move_to_cell(), at([](InputCollector& in) {
              key_down(in, ctrl_key);
              key_down(in, shift_key, GLFW_MOD_CONTROL);
              press(in, right, GLFW_MOD_CONTROL | GLFW_MOD_SHIFT);
              key_up(in, ctrl_key, GLFW_MOD_CONTROL | GLFW_MOD_SHIFT);
              key_up(in, shift_key, GLFW_MOD_SHIFT);
              release(in, right);
          })},
         {"reject 1,2,3,4"}},
        {"ctrl let go between press and release, across batches, still rejects through",
         {move_to_cell(), at([](InputCollector& in) {
              key_down(in, ctrl_key);
              press(in, right, GLFW_MOD_CONTROL);
          }),
          at([](InputCollector& in) { key_up(in, ctrl_key, GLFW_MOD_CONTROL); }),
          at([](InputCollector& in) { release(in, right); })},
         {"reject 1,2,3,4"}},
        {"ctrl pressed between press and release keeps one",
         {move_to_cell(), at([](InputCollector& in) {
              press(in, right);
              key_down(in, ctrl_key);
              release(in, right, GLFW_MOD_CONTROL);
              key_up(in, ctrl_key, GLFW_MOD_CONTROL);
          })},
         {"keep 4"}},
        {"ctrl pressed and let go before the click, across batches, keeps one",
         {move_to_cell(), at([](InputCollector& in) {
              key_down(in, ctrl_key);
              key_up(in, ctrl_key, GLFW_MOD_CONTROL);
          }),
          at([](InputCollector& in) {
              press(in, right);
              release(in, right);
          })},
         {"keep 4"}},
        {"ctrl pressed right after the release, in one batch, keeps one",
         {move_to_cell(), at([](InputCollector& in) {
              press(in, right);
              release(in, right);
              key_down(in, ctrl_key);
          }),
          at([](InputCollector& in) { key_up(in, ctrl_key, GLFW_MOD_CONTROL); })},
         {"keep 4"}},
        {"shift down, click on the rotate button, shift up in one batch turns counter-clockwise",
         {move_to_rotate(), at([](InputCollector& in) {
              key_down(in, shift_key);
              press(in, left, GLFW_MOD_SHIFT);
              release(in, left, GLFW_MOD_SHIFT);
              key_up(in, shift_key, GLFW_MOD_SHIFT);
          })},
         {"rotate ccw 4"}},
        {"shift let go between press and release on the rotate button still turns counter-clockwise",
         {move_to_rotate(), at([](InputCollector& in) {
              key_down(in, shift_key);
              press(in, left, GLFW_MOD_SHIFT);
          }),
          at([](InputCollector& in) {
              key_up(in, shift_key, GLFW_MOD_SHIFT);
              release(in, left);
          })},
         {"rotate ccw 4"}},
        {"shift pressed after the press on the rotate button turns clockwise",
         {move_to_rotate(), at([](InputCollector& in) {
              press(in, left);
              key_down(in, shift_key);
              release(in, left, GLFW_MOD_SHIFT);
              key_up(in, shift_key, GLFW_MOD_SHIFT);
          })},
         {"rotate cw 4"}},
        // Focus.
        {"focus lost before a press: the click that follows is a click",
         {move_to_cell(), at([](InputCollector& in) { in.focus(false); }), at([](InputCollector& in) {
              in.focus(true);
              press(in, left);
              release(in, left);
          })},
         {"reject 4"}},
        {"focus lost while the button is held decides nothing",
         {move_to_cell(), at([](InputCollector& in) { press(in, left); }),
          at([](InputCollector& in) { in.focus(false); }),
          at([](InputCollector& in) { release(in, left); })},
         {}},
        {"focus lost while the button is held, in one batch, decides nothing",
         {move_to_cell(), at([](InputCollector& in) {
              press(in, left);
              in.focus(false);
              release(in, left);
          })},
         {}},
        {"focus lost while the button is held, then a move back over the cell in the batch, decides nothing",
         {move_to_cell(), at([](InputCollector& in) { press(in, left); }),
          Batch{[](InputCollector& in, const Targets& t) {
              in.focus(false);
              release(in, left);
              in.pointer(t.cell.x + 1, t.cell.y);
          }}},
         {}},
        {"focus lost right after a click leaves the click",
         {move_to_cell(), at([](InputCollector& in) {
              press(in, left);
              release(in, left);
              in.focus(false);
          })},
         {"reject 4"}},
        // Double clicks: the second press finds the photo that slid into the cell.
        {"a double click 80 ms apart rejects one photo",
         {move_to_cell(), at([](InputCollector& in) {
              press(in, left);
              release(in, left);
          }, 0.075f),
          at([](InputCollector& in) {
              press(in, left);
              release(in, left);
          })},
         {"reject 4"}},
        {"a double click 250 ms apart rejects one photo",
         {move_to_cell(), at([](InputCollector& in) {
              press(in, left);
              release(in, left);
          }, 0.245f),
          at([](InputCollector& in) {
              press(in, left);
              release(in, left);
          })},
         {"reject 4"}},
        {"a double click 2 px apart rejects one photo",
         {move_to_cell(), at([](InputCollector& in) {
              press(in, left);
              release(in, left);
          }, 0.075f),
          move_to_cell(2.0f), at([](InputCollector& in) {
              press(in, left);
              release(in, left);
          })},
         {"reject 4"}},
        {"two clicks 400 ms apart are two decisions",
         {move_to_cell(), at([](InputCollector& in) {
              press(in, left);
              release(in, left);
          }, 0.4f),
          at([](InputCollector& in) {
              press(in, left);
              release(in, left);
          })},
         {"reject 4", "reject 5"}},
        {"two clicks 10 px apart are two decisions",
         {move_to_cell(), at([](InputCollector& in) {
              press(in, left);
              release(in, left);
          }, 0.075f),
          move_to_cell(-10.0f), at([](InputCollector& in) {
              press(in, left);
              release(in, left);
          })},
         {"reject 4", "reject 5"}},
        {"right double click keeps one photo",
         {move_to_cell(), at([](InputCollector& in) {
              press(in, right);
              release(in, right);
              press(in, right);
              release(in, right);
          })},
         {"keep 4"}},
        // The double click is told by the presses' own times: its second press, behind a pointer
        // move, reaches the toolkit two slow frames after it was made.
        {"a double click 200 ms apart whose second press comes in late rejects one photo",
         {move_to_cell(), at([](InputCollector& in) { click(in); }, 0.2f),
          Batch{[](InputCollector& in, const Targets& t) {
                    in.pointer(t.cell.x + 1, t.cell.y);
                    click(in);
                },
                0.0f, 0.12f}},
         {"reject 4"}},
        // Where the X server stamped the presses its clock decides: the local times they were
        // mapped to may lie closer (a mapping learned afresh between them) or further apart (a
        // stalled loop) than the presses were.
        {"presses 1100 ms apart by the server's clock are two decisions, however close they came in",
         {move_to_cell(), at([](InputCollector& in) { stamped_click(in, 10'000); }, 0.05f),
          at([](InputCollector& in) { stamped_click(in, 11'100); })},
         {"reject 4", "reject 5"}},
        {"presses 150 ms apart by the server's clock make a double click, however late the second came in",
         {move_to_cell(), at([](InputCollector& in) { stamped_click(in, 20'000); }, 0.6f),
          at([](InputCollector& in) { stamped_click(in, 20'150); })},
         {"reject 4"}},
        {"a ctrl+click 150 ms after a plain click at the same place is a click of its own",
         {move_to_cell(), at([](InputCollector& in) { click(in); }, 0.15f), at([](InputCollector& in) {
              key_down(in, ctrl_key);
              click(in, left, GLFW_MOD_CONTROL);
              key_up(in, ctrl_key, GLFW_MOD_CONTROL);
          })},
         {"reject 4", "reject 1,2,3,5"}},
        {"enter, then a click in the viewer 100 ms later decides once",
         {move_to_cell(), at([](InputCollector& in) { tap(in, GLFW_KEY_ENTER); }, 0.1f),
          at([](InputCollector& in) { click(in); })},
         {"reject 1"}},
        // Keys: every press acts, in order, each on what the one before left.
        {"k and x pressed with rollover in one batch keep one photo and reject the next",
         {at([](InputCollector& in) {
              key_down(in, GLFW_KEY_K);
              key_down(in, GLFW_KEY_X);
              key_up(in, GLFW_KEY_K, 0);
              key_up(in, GLFW_KEY_X, 0);
          })},
         {"keep 1", "reject 2"}},
        {"ten k presses in one burst keep ten photos",
         {at([](InputCollector& in) {
              for (int i = 0; i < 10; ++i) tap(in, GLFW_KEY_K);
          })},
         {"keep 1", "keep 2", "keep 3", "keep 4", "keep 5", "keep 6", "keep 7", "keep 8", "keep 9", "keep 10"},
         3},
        {"x pressed while the keep is in flight rejects the next photo once the reply is in",
         {at([](InputCollector& in) { tap(in, GLFW_KEY_K); }), at([](InputCollector& in) { tap(in, GLFW_KEY_X); })},
         {"keep 1", "reject 2"},
         6},
        // Clicks while a command is in flight wait, as key presses do, each for its own photo.
        {"a press on another cell while the reject is in flight rejects that photo once the reply is in",
         {move_to_cell(), at([](InputCollector& in) { click(in); }), move_to_other(),
          at([](InputCollector& in) { click(in); })},
         {"reject 4", "reject 6"},
         8},
        {"a press in the frame the reply comes in lands on the photo the screen showed",
         {move_to_cell(), at([](InputCollector& in) { click(in); }), move_to_other(),
          at([](InputCollector& in) { click(in); })},
         {"reject 4", "reject 6"},
         3},
        {"k, then a right click on another cell while the keep is in flight: keep, then keep that photo",
         {at([](InputCollector& in) { tap(in, GLFW_KEY_K); }), move_to_other(),
          at([](InputCollector& in) { click(in, right); })},
         {"keep 1", "keep 6"},
         8},
        {"ctrl+z, then k and an arrow while the undo is in flight: undo, then keep the photo after the next",
         {at([](InputCollector& in) {
              key_down(in, ctrl_key);
              in.key(GLFW_KEY_Z, GLFW_PRESS, GLFW_MOD_CONTROL);
              in.key(GLFW_KEY_Z, GLFW_RELEASE, GLFW_MOD_CONTROL);
              key_up(in, ctrl_key, GLFW_MOD_CONTROL);
              tap(in, GLFW_KEY_RIGHT);
              tap(in, GLFW_KEY_K);
          })},
         {"undo", "keep 2"},
         4},
    };
    return rows;
}

TEST_F(ClickCommands, GridSendsWhatThePressMeant) {
    for (const Row& row : grid_rows()) {
        reset(false);
        EXPECT_EQ(run(row), row.sent) << row.name;
    }
}

TEST_F(ClickCommands, AClickWhosePhotoLeftTheListingWhileItWaitedDecidesNothingAndSaysWhy) {
    // The second click lands on the fourth photo again, apart from the first in time, before the
    // reply that takes it out of the listing.
    reset(false);
    EXPECT_EQ(run({"twice on one photo while its reject is in flight",
                   {move_to_cell(), at([](InputCollector& in) { click(in); }, 0.4f),
                    at([](InputCollector& in) { click(in); })},
                   {},
                   12}),
              (std::vector<std::string>{"reject 4"}));
    EXPECT_EQ(engine.app.press_notice, "Click not performed: its photo is no longer listed");
    EXPECT_TRUE(engine.app.waiting_presses.empty());
}

TEST_F(ClickCommands, PressesBeyondTheBoundAreCountedInTheStatusLine) {
    // One keep in flight and sixteen waiting fill the line: a click after them shares its bound.
    const auto listed = [&] {
        engine.list({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24});
        engine.app.grid_layout.dirty = true;
    };
    reset(false);
    listed();
    std::vector<std::string> keeps;
    for (int id = 1; id <= 17; ++id) keeps.push_back("keep " + std::to_string(id));
    EXPECT_EQ(run({"seventeen k presses and a click in one burst",
                   {move_to_cell(), at([](InputCollector& in) {
                        for (int i = 0; i < 17; ++i) tap(in, GLFW_KEY_K);
                    }),
                    at([](InputCollector& in) { click(in); })},
                   {},
                   60}),
              keeps);
    EXPECT_EQ(engine.app.press_notice, "1 press was not performed: too many waiting");
    const std::optional<StatusLine> line = status_line_text(engine.app, Clock::now());
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text, "1 press was not performed: too many waiting");

    // Twenty presses while a keep is in flight perform seventeen and count three.
    reset(false);
    listed();
    keeps.clear();
    for (int id = 1; id <= 17; ++id) keeps.push_back("keep " + std::to_string(id));
    EXPECT_EQ(run({"twenty k presses in one burst",
                   {at([](InputCollector& in) {
                       for (int i = 0; i < 20; ++i) tap(in, GLFW_KEY_K);
                   })},
                   {},
                   60}),
              keeps);
    EXPECT_EQ(engine.app.press_notice, "3 presses were not performed: too many waiting");
}

TEST_F(ClickCommands, TheSecondPressOfADoubleClickDecidesNothingAcrossAViewSwitch) {
    // Going full screen and back moves the window's content under a pointer that stays put, so
    // the second press lands elsewhere in the window; a press 400 ms later is a click again.
    for (const float apart : {0.1f, 0.2f, 0.28f, 0.4f}) {
        SCOPED_TRACE(apart);
        const std::vector<std::string> once_apart =
            apart < 0.3f ? std::vector<std::string>{} : std::vector<std::string>{"reject 4"};
        reset(false);
        EXPECT_EQ(run({"expand button, then a press in the viewer",
                       {move_to_expand(), at([](InputCollector& in) { click(in); }, apart - 0.004f),
                        Batch{[](InputCollector& in, const Targets& t) {
                            in.pointer(t.expand.x - 40, t.expand.y - 30);
                            click(in);
                        }}},
                       {}}),
                  once_apart);
        EXPECT_TRUE(engine.app.viewer_open);

        reset(true);
        EXPECT_EQ(run({"collapse button, then a press on a cell",
                       {move_to_expand(), at([](InputCollector& in) { click(in); }, apart - 0.004f),
                        Batch{[](InputCollector& in, const Targets& t) {
                            in.pointer(t.cell.x, t.cell.y);
                            click(in);
                        }}},
                       {}}),
                  once_apart);
        EXPECT_FALSE(engine.app.viewer_open);
    }
}

TEST_F(ClickCommands, ViewerSendsWhatThePressMeant) {
    // The viewer's photo is the fourth; its decisions follow the same rules as a cell's.
    const std::vector<Row> rows = {
        grid_rows()[0],  // ctrl in one burst: reject through
        grid_rows()[3],  // ctrl let go before the release
        grid_rows()[4],  // ctrl pressed after the press
        grid_rows()[7],  // shift+click on rotate
        grid_rows()[11], // focus lost while held
        grid_rows()[15], // double click 80 ms
        grid_rows()[18], // 400 ms: two clicks
    };
    const std::vector<std::vector<std::string>> expected = {
        {"reject 1,2,3,4"}, {"reject 1,2,3,4"}, {"keep 4"}, {"rotate ccw 4"}, {}, {"reject 4"}, {"reject 4", "reject 5"},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        reset(true);
        EXPECT_EQ(run(rows[i]), expected[i]) << "viewer: " << rows[i].name;
    }
}

}  // namespace
