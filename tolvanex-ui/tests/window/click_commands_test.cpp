// What the App sends to the engine for what the window system reports: the callbacks' events go
// through the input glue (collector and feed) into real grid and viewer frames, and the test is the
// engine, answering each command with the listing it leaves.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "clicks.hpp"
#include "engine_link.hpp"
#include "grid.hpp"
#include "grid_rules.hpp"
#include "press_line.hpp"
#include "status.hpp"
#include "top_bar.hpp"
#include "support/engine_less_app.hpp"
#include "viewer.hpp"
#include "window/input.hpp"

using namespace tolvanex;

namespace {

// Where a row's events are aimed.
struct Targets {
    ImVec2 cell;           // the fourth photo's cell (the viewer's photo in the viewer)
    ImVec2 rotate;         // its rotate button
    ImVec2 expand;         // its expand button (the viewer's collapse button in the viewer)
    ImVec2 other;          // the sixth photo's cell
    ImVec2 second_expand;  // the second photo's expand button
    ImVec2 undo;           // the top bar's undo button
    ImVec2 keep_all;       // the top bar's keep-all button
    ImVec2 reject_all;     // the top bar's reject-all button
};

// One burst of callbacks, then the frames that deliver it, each `frame_seconds` long (a slow
// frame, or an idle window that runs few), then `pause_after` seconds without input.
struct Batch {
    std::function<void(InputCollector&, const Targets&)> events;
    float pause_after = 0.0f;
    float frame_seconds = 0.001f;
    bool until_answered = false;  // then frames until no command is in flight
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
// The pointer moves to one of the targets.
Batch move_to(ImVec2 Targets::*target) {
    return Batch{[target](InputCollector& in, const Targets& t) { in.pointer((t.*target).x, (t.*target).y); }};
}
// Frames without input, then `seconds` without any.
Batch idle(float seconds) {
    return Batch{[](InputCollector&, const Targets&) {}, seconds};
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
            // As the frame body does: a reply waits while a button goes down, and while input made
            // before it is still to be read.
            if (!note_button_presses(engine.app, engine.ui.context) && !engine.ui.context.input_held_back()) {
                drain_engine_replies(engine.app, engine.ui.context);
            }
            dispatch_keys(engine.app, engine.ui.context);
            // By the test's clock, which the frames advance: from 300 ms after the command the
            // bar's command buttons are drawn disabled.
            const bool slow = engine.app.busy && command_at && now - *command_at >= std::chrono::milliseconds(300);
            draw_top_panel(engine.app, engine.ui.context, slow, Clock::now());
            const ImVec2 origin = ImGui::GetCursorScreenPos();
            const ImVec2 room = ImGui::GetContentRegionAvail();
            view = Rect{origin.x, origin.y, origin.x + room.x, origin.y + room.y};
            if (engine.app.viewer_open) {
                draw_viewer(engine.app, engine.ui.context);
            } else {
                show_grid(engine.app, engine.ui.context);
            }
            decide_click(engine.app, engine.ui.context);
            note_frame_shown(engine.app, now);
        });
    }

    // One frame as the window loop runs it: the collected events through the feed, then the App.
    void frame(float seconds) {
        ImGui::GetIO().DeltaTime = seconds;
        now += std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<float>(seconds));
        std::vector<InputEvent> events = collector.take();
        feed.feed(events, ImGui::GetIO());
        engine.ui.context.set_events(std::move(events));
        engine.ui.context.set_input_held_back(feed.held_back());
        draw();
        answer();
    }

    // The engine: every Sort takes its photos out of the listing, an Undo puts the last ones back;
    // the reply comes `reply_frames` frames after the command.
    void answer() {
        while (auto command = engine.sent()) {
            command_at = now;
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
                std::vector<PhotoGroup>& moved = sorted.emplace_back();
                std::erase_if(reply.photos, [&](const PhotoGroup& p) {
                    if (std::ranges::count(sort->ids, p.id) == 0) return false;
                    moved.push_back(p);
                    return true;
                });
            } else if (std::holds_alternative<UndoCommand>(command) && !sorted.empty()) {
                reply.photos.insert(reply.photos.end(), sorted.back().begin(), sorted.back().end());
                std::ranges::sort(reply.photos, {}, &PhotoGroup::id);
                sorted.pop_back();
            }
            reply.undo_depth = sorted.size();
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
            // The viewer's area fills the panel below the top bar.
            cell = view;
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
        ImVec2 second_expand = centre(buttons.expand);
        if (!engine.app.viewer_open && layout.rects.size() > 1) {
            const Rect& r = layout.rects[1];
            const Rect second{origin.x0 + r.x0, origin.y0 + r.y0, origin.x0 + r.x1, origin.y0 + r.y1};
            second_expand = centre(cell_buttons(second).expand);
        }
        const auto& bar = engine.app.viewer_open ? viewer_bar_buttons : bar_buttons;
        const BarButtons found = bar.value_or(BarButtons{});
        return {centre(cell),  centre(*buttons.rotate), centre(buttons.expand), other, second_expand,
                found.undo,    found.keep_all,          found.reject_all};
    }

    struct BarButtons {
        ImVec2 undo, keep_all, reject_all;
    };

    // The undo, keep-all and reject-all buttons of the top bar, found as a person finds them: by
    // pointing along the bar until each one is under the pointer.
    BarButtons find_bar_buttons() {
        const ImGuiWindow* panel = ImGui::FindWindowByName("panel");
        const ImGuiID undo = ImHashStr("undo", 0, panel->ID);
        const ImGuiID keep_all = ImHashStr("keep-all", 0, panel->ID);
        const ImGuiID reject_all = ImHashStr("reject-all", 0, panel->ID);
        const float y = ImGui::GetStyle().WindowPadding.y + 16.0f;
        std::vector<float> on_undo, on_keep_all, on_reject_all;
        for (float x = ImGui::GetIO().DisplaySize.x; x > 0.0f; x -= 2.0f) {
            collector.pointer(x, y);
            frame(0.001f);
            if (GImGui->HoveredId == undo) on_undo.push_back(x);
            if (GImGui->HoveredId == keep_all) on_keep_all.push_back(x);
            if (GImGui->HoveredId == reject_all) on_reject_all.push_back(x);
        }
        collector.pointer_left();
        frame(0.001f);
        EXPECT_FALSE(on_undo.empty() || on_keep_all.empty() || on_reject_all.empty())
            << "the top bar's buttons were not found";
        const auto middle = [y](const std::vector<float>& xs) {
            return xs.empty() ? ImVec2(0.0f, y) : ImVec2((xs.front() + xs.back()) / 2.0f, y);
        };
        return {middle(on_undo), middle(on_keep_all), middle(on_reject_all)};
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
        engine.app.undo_depth = 0;
        sent.clear();
        in_work.clear();
        sorted.clear();
        command_at.reset();
        std::optional<BarButtons>& bar = viewer ? viewer_bar_buttons : bar_buttons;
        if (!bar) {
            frame(0.001f);
            bar = find_bar_buttons();
        }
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
            for (int i = 0; batch.until_answered && i < 2000 && (!in_work.empty() || engine.app.busy); ++i) frame(0.001f);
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
    std::vector<std::vector<PhotoGroup>> sorted;          // what each undoable Sort took out
    int reply_frames = 0;
    Rect view = Rect::nothing();  // the area below the top bar, as the last frame laid it out
    std::optional<BarButtons> bar_buttons, viewer_bar_buttons;  // the grid's and the viewer's bar
    std::optional<std::chrono::steady_clock::time_point> command_at;  // by the test's clock, the last command's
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
         {move_to(&Targets::rotate), at([](InputCollector& in) {
              key_down(in, shift_key);
              press(in, left, GLFW_MOD_SHIFT);
              release(in, left, GLFW_MOD_SHIFT);
              key_up(in, shift_key, GLFW_MOD_SHIFT);
          })},
         {"rotate ccw 4"}},
        {"shift let go between press and release on the rotate button still turns counter-clockwise",
         {move_to(&Targets::rotate), at([](InputCollector& in) {
              key_down(in, shift_key);
              press(in, left, GLFW_MOD_SHIFT);
          }),
          at([](InputCollector& in) {
              key_up(in, shift_key, GLFW_MOD_SHIFT);
              release(in, left);
          })},
         {"rotate ccw 4"}},
        {"shift pressed after the press on the rotate button turns clockwise",
         {move_to(&Targets::rotate), at([](InputCollector& in) {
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
         {move_to_cell(), at([](InputCollector& in) { click(in); }), move_to(&Targets::other),
          at([](InputCollector& in) { click(in); })},
         {"reject 4", "reject 6"},
         8},
        {"a press in the frame the reply comes in lands on the photo the screen showed",
         {move_to_cell(), at([](InputCollector& in) { click(in); }), move_to(&Targets::other),
          at([](InputCollector& in) { click(in); })},
         {"reject 4", "reject 6"},
         3},
        {"k, then a right click on another cell while the keep is in flight: keep, then keep that photo",
         {at([](InputCollector& in) { tap(in, GLFW_KEY_K); }), move_to(&Targets::other),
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
                       {move_to(&Targets::expand), at([](InputCollector& in) { click(in); }, apart - 0.004f),
                        Batch{[](InputCollector& in, const Targets& t) {
                            in.pointer(t.expand.x - 40, t.expand.y - 30);
                            click(in);
                        }}},
                       {}}),
                  once_apart);
        EXPECT_TRUE(engine.app.viewer_open);

        reset(true);
        EXPECT_EQ(run({"collapse button, then a press on a cell",
                       {move_to(&Targets::expand), at([](InputCollector& in) { click(in); }, apart - 0.004f),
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

// Batches of one press each, then `pause` seconds without input.
Batch key(int code, float pause) {
    return at([code](InputCollector& in) { tap(in, code); }, pause);
}
Batch k(float pause) { return key(GLFW_KEY_K, pause); }
Batch x(float pause) { return key(GLFW_KEY_X, pause); }
Batch clicked(float pause) {
    return at([](InputCollector& in) { click(in); }, pause);
}
Batch ctrl_z(float pause) {
    return at([](InputCollector& in) {
        key_down(in, ctrl_key);
        in.key(GLFW_KEY_Z, GLFW_PRESS, GLFW_MOD_CONTROL);
        in.key(GLFW_KEY_Z, GLFW_RELEASE, GLFW_MOD_CONTROL);
        key_up(in, ctrl_key, GLFW_MOD_CONTROL);
    }, pause);
}

// A row that also says which view it leaves (the viewer or the grid, and the photo selected) and
// what the status line says about presses.
struct TurnRow {
    Row row;
    bool viewer = false;
    PhotoId selected = 0;
    std::optional<std::string> notice = std::nullopt;
};

TEST_F(ClickCommands, EveryPressWaitsItsTurnAndAMultiClickDecidesOnce) {
    const std::string not_listed = "Click not performed: its photo is no longer listed";
    const std::vector<std::pair<bool, TurnRow>> rows = {
        // A view switch by a click waits behind the key presses made before it.
        {false,
         {{"k k k 100 ms apart, then the fourth photo's expand button: three keeps, then the viewer on it",
           {k(0.1f), k(0.1f), k(0.1f), move_to(&Targets::expand), clicked(0.0f)},
           {"keep 1", "keep 2", "keep 3"},
           30},
          true, 4}},
        // A slow frame takes the burst one change at a time: the first reply, in meanwhile,
        // waits until the press is read, so that the cells stay where the person saw them.
        {false,
         {{"k k k and the fourth photo's expand button in one burst, the first reply in meanwhile",
           {Batch{[](InputCollector& in, const Targets& t) {
               for (int i = 0; i < 3; ++i) tap(in, GLFW_KEY_K);
               in.pointer(t.expand.x, t.expand.y);
               click(in);
           }}},
           {"keep 1", "keep 2", "keep 3"},
           1},
          true, 4}},
        {false,
         {{"k k k, then the second photo's expand button: three keeps, and the click whose photo went says so",
           {k(0.1f), k(0.1f), k(0.1f), move_to(&Targets::second_expand), clicked(0.0f)},
           {"keep 1", "keep 2", "keep 3"},
           30},
          false, 4, not_listed}},
        {true,
         {{"in the viewer k k k, then the collapse button: three keeps, then the grid",
           {k(0.1f), k(0.1f), k(0.1f), move_to(&Targets::expand), clicked(0.0f)},
           {"keep 4", "keep 5", "keep 6"},
           30},
          false, 7}},
        // A button's press is held like a photo's, whatever a reply moves under the pointer.
        {false,
         {{"the expand button pressed, the keep's reply in while it is held: the viewer on the photo pressed",
           {k(0.0f), move_to(&Targets::expand), at([](InputCollector& in) { press(in, left); }), idle(0.05f),
            at([](InputCollector& in) { release(in, left); })},
           {"keep 1"},
           4},
          true, 4}},
        {false,
         {{"the rotate button held while a waiting enter opens the viewer: the photo pressed turns",
           {k(0.0f), at([](InputCollector& in) { tap(in, GLFW_KEY_ENTER); }), move_to(&Targets::rotate),
            at([](InputCollector& in) { press(in, left); }), idle(0.05f),
            at([](InputCollector& in) { release(in, left); })},
           {"keep 1", "rotate cw 4"},
           8},
          true, 4}},
        // The top bar's buttons wait in the same line as their keys.
        {false,
         {{"x, x 1.2 s later, the undo button 100 ms after it: the second reject is undone",
           {x(1.2f), x(0.1f), move_to(&Targets::undo), clicked(0.0f)},
           {"reject 1", "reject 2", "undo"},
           5},
          false, 3}},
        {false,
         {{"k, then keep all 100 ms later: every photo is kept",
           {k(0.1f), move_to(&Targets::keep_all), clicked(0.0f)},
           {"keep 1", "keep 2,3,4,5,6,7,8,9,10,11,12"},
           8},
          false, 0}},
        // A key press ends a multi-click.
        {false,
         {{"a click, ctrl+z 110 ms later, a click 100 ms after it: reject, undo, reject again",
           {move_to_cell(), clicked(0.11f), ctrl_z(0.1f), clicked(0.0f)},
           {"reject 4", "undo", "reject 4"}},
          false, 5}},
        // Three presses 120 ms apart are one multi-click.
        {false,
         {{"a triple click on a cell rejects one photo",
           {move_to_cell(), clicked(0.12f), clicked(0.12f), clicked(0.0f)},
           {"reject 4"}},
          false, 5}},
        {true,
         {{"a triple click in the viewer rejects one photo",
           {move_to_cell(), clicked(0.12f), clicked(0.12f), clicked(0.0f)},
           {"reject 4"}},
          true, 5}},
        {false,
         {{"a triple click on the expand button opens the viewer and decides nothing",
           {move_to(&Targets::expand), clicked(0.12f), clicked(0.12f), clicked(0.0f)},
           {}},
          true, 4}},
    };
    for (const auto& [in_viewer, turn] : rows) {
        reset(in_viewer);
        EXPECT_EQ(run(turn.row), turn.row.sent) << turn.row.name;
        EXPECT_EQ(engine.app.viewer_open, turn.viewer) << turn.row.name;
        if (turn.selected != 0 && engine.app.selected < engine.app.photos.size()) {
            EXPECT_EQ(engine.app.photos[engine.app.selected].id, turn.selected) << turn.row.name;
        }
        EXPECT_EQ(engine.app.press_notice, turn.notice) << turn.row.name;
    }
}

// A slow machine runs its frames far apart: the frame that reads a press may come 350 ms after the
// one the person saw, and draw the command buttons disabled by then. The press counts as that
// earlier frame showed it.
TEST_F(ClickCommands, APressCountsAsTheFrameItWasMadeOnShowedItNotAsTheSlowFrameThatReadsIt) {
    // The press and its release, each read 350 ms after the frame before.
    const Batch late_click{[](InputCollector& in, const Targets&) { click(in); }, 0.0f, 0.35f};
    const Batch late_shift_click{[](InputCollector& in, const Targets&) {
                                     key_down(in, shift_key);
                                     click(in, left, GLFW_MOD_SHIFT);
                                     key_up(in, shift_key, GLFW_MOD_SHIFT);
                                 },
                                 0.0f, 0.35f};
    const std::string everything_after_the_first = "2,3,4,5,6,7,8,9,10,11,12";
    // Frames enough for the engine's reply, which enables the undo button.
    const Batch replied{[](InputCollector&, const Targets&) {}, 0.0f, 0.001f, true};
    const std::vector<std::pair<bool, Row>> rows = {
        {false,
         {"x, its reply, x, the undo button 100 ms after it: the second reject is undone",
          {x(0.0f), replied, x(0.1f), move_to(&Targets::undo), late_click},
          {"reject 1", "reject 2", "undo"},
          12}},
        {false,
         {"k, then keep all 100 ms later: every photo is kept",
          {k(0.1f), move_to(&Targets::keep_all), late_click},
          {"keep 1", "keep " + everything_after_the_first},
          12}},
        {false,
         {"k, then reject all 100 ms later: the first photo kept, every other one rejected",
          {k(0.1f), move_to(&Targets::reject_all), late_click},
          {"keep 1", "reject " + everything_after_the_first},
          12}},
        {false,
         {"k, then the fourth cell's rotate button 100 ms later: the keep, then the photo turns",
          {k(0.1f), move_to(&Targets::rotate), late_click},
          {"keep 1", "rotate cw 4"},
          12}},
        {false,
         {"k, then shift and the rotate button 100 ms later: the keep, then the photo turns back",
          {k(0.1f), move_to(&Targets::rotate), late_shift_click},
          {"keep 1", "rotate ccw 4"},
          12}},
        {true,
         {"in the viewer ctrl+z, then the rotate button 100 ms later: the undo, then the photo turns",
          {ctrl_z(0.1f), move_to(&Targets::rotate), late_click},
          {"undo", "rotate cw 4"},
          12}},
        {true,
         {"in the viewer k, its reply, k, the undo button 100 ms after it: the second keep is undone",
          {k(0.0f), replied, k(0.1f), move_to(&Targets::undo), late_click},
          {"keep 4", "keep 5", "undo"},
          12}},
        {true,
         {"in the viewer k, then keep all 100 ms later: every photo is kept",
          {k(0.1f), move_to(&Targets::keep_all), late_click},
          {"keep 4", "keep 1,2,3,5,6,7,8,9,10,11,12"},
          12}},
    };
    for (const auto& [in_viewer, row] : rows) {
        reset(in_viewer);
        EXPECT_EQ(run(row), row.sent) << row.name;
        EXPECT_FALSE(engine.app.press_notice) << row.name;
    }
}

// A key that will open or close the viewer waits behind a command in flight; a click made while
// it waits is decided in the view the key leaves when the click's turn comes.
TEST_F(ClickCommands, AClickBehindAWaitingViewSwitchIsDecidedInTheViewTheSwitchLeaves) {
    const std::string not_performed = "Click not performed: the view changed before its turn";
    const std::vector<std::pair<bool, TurnRow>> rows = {
        {false,
         {{"x, enter 50 ms later, a click on the sixth cell 250 ms after it: the viewer's photo is rejected",
           {x(0.05f), key(GLFW_KEY_ENTER, 0.25f), move_to(&Targets::other), clicked(0.0f)},
           {"reject 1", "reject 2"},
           40},
          true, 3}},
        {false,
         {{"x, enter, a right click on the sixth cell: the viewer's photo is kept",
           {x(0.05f), key(GLFW_KEY_ENTER, 0.25f), move_to(&Targets::other),
            at([](InputCollector& in) { click(in, right); })},
           {"reject 1", "keep 2"},
           40},
          true, 3}},
        {false,
         {{"x, enter, the fourth cell's rotate button: the viewer on the second photo, the rotation refused",
           {x(0.05f), key(GLFW_KEY_ENTER, 0.25f), move_to(&Targets::rotate), clicked(0.0f)},
           {"reject 1"},
           40},
          true, 2, not_performed}},
        {true,
         {{"in the viewer x, escape 50 ms later, a click 250 ms after it: the grid, the click refused",
           {x(0.05f), key(GLFW_KEY_ESCAPE, 0.25f), move_to_cell(), clicked(0.0f)},
           {"reject 4"},
           40},
          false, 5, not_performed}},
        {true,
         {{"in the viewer x, escape, then keep all: the top bar's button means the same in the grid",
           {x(0.05f), key(GLFW_KEY_ESCAPE, 0.1f), move_to(&Targets::keep_all), clicked(0.0f)},
           {"reject 4", "keep 1,2,3,5,6,7,8,9,10,11,12"},
           40},
          false}},
    };
    for (const auto& [in_viewer, turn] : rows) {
        reset(in_viewer);
        EXPECT_EQ(run(turn.row), turn.row.sent) << turn.row.name;
        EXPECT_EQ(engine.app.viewer_open, turn.viewer) << turn.row.name;
        if (turn.selected != 0) {
            ASSERT_LT(engine.app.selected, engine.app.photos.size()) << turn.row.name;
            EXPECT_EQ(engine.app.photos[engine.app.selected].id, turn.selected) << turn.row.name;
        }
        EXPECT_EQ(engine.app.press_notice, turn.notice) << turn.row.name;
    }
}

// Under a window manager the window moves when it goes full screen: a triple click on the expand
// button whose third press comes after the move lands about 130 points away in the window, at the
// same place on the screen.
TEST_F(ClickCommands, ATripleClickOnTheExpandButtonDecidesNothingWhenTheWindowMovesUnderIt) {
    for (const bool screen_places : {true, false}) {
        SCOPED_TRACE(screen_places ? "the presses' screen places known" : "no screen places");
        auto pressed_at = std::make_shared<ImVec2>();
        const auto press_there = [pressed_at, screen_places](float dx, float dy) {
            return [pressed_at, screen_places, dx, dy](InputCollector& in) {
                in.pointer(pressed_at->x + dx, pressed_at->y + dy);
                const std::optional<ScreenPoint> on_screen =
                    screen_places ? std::optional<ScreenPoint>(ScreenPoint{600, 500}) : std::nullopt;
                in.button(left, GLFW_PRESS, 0, std::nullopt, std::nullopt, on_screen);
                in.button(left, GLFW_RELEASE, 0, std::nullopt, std::nullopt, on_screen);
            };
        };
        reset(false);
        EXPECT_EQ(run({"three presses 120 ms apart, the window moved by 21, 129 before the third",
                       {Batch{[pressed_at](InputCollector& in, const Targets& t) {
                            *pressed_at = t.expand;
                            in.pointer(t.expand.x, t.expand.y);
                        }},
                        at(press_there(0, 0), 0.12f), at(press_there(0, 0), 0.12f), at(press_there(21, 129))},
                       {}}),
                  std::vector<std::string>{});
        EXPECT_TRUE(engine.app.viewer_open);
        EXPECT_EQ(engine.app.photos[engine.app.selected].id, 4u);
    }
}

}  // namespace
