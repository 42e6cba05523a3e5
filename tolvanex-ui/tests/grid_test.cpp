#include "grid.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "clicks.hpp"
#include "press_line.hpp"
#include "engine_link.hpp"
#include "grid_rules.hpp"
#include "image/thumbnail_cache.hpp"
#include "support/gif_fixtures.hpp"
#include "support/headless_ui.hpp"
#include "support/queue_probe.hpp"
#include "support/temp_dir.hpp"
#include "textures/decode_worker.hpp"
#include "window/toolkit.hpp"

using namespace tolvanex;
using tolvanex::testing::HeadlessUi;
using tolvanex::testing::TempDir;
namespace fs = std::filesystem;

namespace {

// A grid of eight photos in a window of 1240 x 820 points, without a window system: the pointer
// and its buttons are set frame by frame, as the window glue sets them.
class Grid : public ::testing::Test {
protected:
    Grid()
        : commands(bounded_channel<EngineCommand>(32)), replies(unbounded_channel<EngineReply>()),
          results(bounded_channel<DecodeResult>(8)),
          app(commands.sender, std::move(replies.receiver), TextureManager(std::move(results.receiver), queue),
              Settings{}, std::nullopt) {
        app.folder = "/photos";
        for (PhotoId id = 0; id < 8; ++id) {
            // Ids that differ only above their low 32 bits: two photos must never share a widget.
            app.photos.push_back(PhotoGroup{{"/photos/IMG_" + std::to_string(id) + ".jpg"}, (id + 1) << 32, 1.5f});
        }
        app.rotations.assign(app.photos.size(), 0);
        app.grid_layout.dirty = true;
        frame();
    }

    void frame() {
        ui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
            ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoDecoration);
            note_button_presses(app, ui.context);
            show_grid(app, ui.context);
            decide_click(app, ui.context);
            ImGui::End();
        });
    }

    // A person's click: the pointer rests a frame (longer than a double click takes), the button
    // goes down for a frame, then up.
    void click(ImVec2 at, int button, ImVec2 release_at = {-1, -1}) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = at;
        const float step = io.DeltaTime;
        io.DeltaTime = io.MouseDoubleClickTime + step;
        frame();
        io.DeltaTime = step;
        io.MouseDown[button] = true;
        frame();
        if (release_at.x >= 0) {
            io.MousePos = release_at;
            frame();
        }
        io.MouseDown[button] = false;
        frame();
        frame();
    }

    Rect cell(std::size_t k) const {
        const Rect& r = app.grid_layout.rects.at(k);
        return Rect{app.grid_rect.x0 + r.x0, app.grid_rect.y0 + r.y0, app.grid_rect.x0 + r.x1, app.grid_rect.y0 + r.y1};
    }
    static ImVec2 centre(const Rect& r) { return ImVec2((r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2); }
    ImVec2 rotate_button(std::size_t k) const { return centre(*cell_buttons(cell(k)).rotate); }
    ImVec2 expand_button(std::size_t k) const { return centre(cell_buttons(cell(k)).expand); }

    std::optional<EngineCommand> next_command() {
        auto command = commands.receiver.try_recv();
        if (!command) return std::nullopt;
        app.busy = false;  // as the engine's reply would
        return std::move(*command);
    }
    std::vector<PhotoId> ids(std::size_t first, std::size_t end) const {
        std::vector<PhotoId> out;
        for (std::size_t k = first; k < end; ++k) out.push_back(app.photos[k].id);
        return out;
    }

    HeadlessUi ui;
    ChannelEnds<EngineCommand> commands;
    ChannelEnds<EngineReply> replies;
    ChannelEnds<DecodeResult> results;
    std::shared_ptr<DecodeQueue> queue = std::make_shared<DecodeQueue>();
    App app;
};

TEST_F(Grid, LaysOutTheListingInTheAreaBelowWhatCameBefore) {
    EXPECT_EQ(app.grid_layout.rects.size(), 8u);
    EXPECT_FALSE(app.grid_layout.dirty);
    EXPECT_FLOAT_EQ(app.grid_layout.width, app.grid_rect.width() - 14);
    EXPECT_FLOAT_EQ(app.grid_layout.target_height, 190 * 0.6666667f);
    // Every cell asked for its thumbnail: nothing is decoded here, so all are pending.
    // At this size the thumbnail is each cell's tier too: no larger decode is asked for.
    EXPECT_EQ(app.texture_manager.requested().size(), 8u);
}

TEST_F(Grid, EveryButtonOnTheRotateButtonLeavesThePhotoWhereItIs) {
    for (const int button : {ImGuiMouseButton_Right, ImGuiMouseButton_Middle}) {
        click(rotate_button(2), button);
        EXPECT_FALSE(next_command()) << "button " << button;
    }
    click(rotate_button(2), ImGuiMouseButton_Left);
    auto command = next_command();
    ASSERT_TRUE(command && std::holds_alternative<RotateCommand>(*command));
    EXPECT_EQ(std::get<RotateCommand>(*command).id, app.photos[2].id);
    EXPECT_TRUE(std::get<RotateCommand>(*command).clockwise);
    EXPECT_EQ(app.selected, 2u);

    set_modifiers(ImGui::GetIO(), Modifiers{.shift = true});
    click(rotate_button(3), ImGuiMouseButton_Left);
    set_modifiers(ImGui::GetIO(), {});
    command = next_command();
    ASSERT_TRUE(command && std::holds_alternative<RotateCommand>(*command));
    EXPECT_FALSE(std::get<RotateCommand>(*command).clockwise);
    EXPECT_FALSE(next_command());
}

TEST_F(Grid, ExpandOpensTheViewerAndDecidesNothing) {
    for (const int button : {ImGuiMouseButton_Right, ImGuiMouseButton_Middle}) {
        click(expand_button(4), button);
        EXPECT_FALSE(next_command()) << "button " << button;
        EXPECT_FALSE(app.viewer_open);
    }
    app.busy = true;  // the viewer opens once the command in flight is answered
    app.pan = {3, 3};
    click(expand_button(4), ImGuiMouseButton_Left);
    EXPECT_FALSE(app.viewer_open);
    app.busy = false;
    perform_waiting(app, ui.context);
    EXPECT_TRUE(app.viewer_open);
    EXPECT_EQ(app.selected, 4u);
    EXPECT_EQ(app.pan.x, 0);
    EXPECT_FALSE(commands.receiver.try_recv());
}

TEST_F(Grid, ClickDecisionsByButtonCtrlAndSwap) {
    struct Case {
        int button;
        bool ctrl, inverted;
        bool reject;
        bool through;
    };
    const Case cases[] = {
        {ImGuiMouseButton_Left, false, false, true, false},  {ImGuiMouseButton_Right, false, false, false, false},
        {ImGuiMouseButton_Left, false, true, false, false},  {ImGuiMouseButton_Right, false, true, true, false},
        {ImGuiMouseButton_Middle, false, false, true, true}, {ImGuiMouseButton_Right, true, false, true, true},
        {ImGuiMouseButton_Left, true, true, true, true},
    };
    for (const Case& c : cases) {
        app.settings.inverted = c.inverted;
        set_modifiers(ImGui::GetIO(), Modifiers{.ctrl = c.ctrl});
        click(centre(cell(5)), c.button);
        set_modifiers(ImGui::GetIO(), {});
        const auto command = next_command();
        ASSERT_TRUE(command && std::holds_alternative<SortCommand>(*command)) << c.button << c.ctrl << c.inverted;
        const auto& sort = std::get<SortCommand>(*command);
        EXPECT_EQ(sort.reject, c.reject) << c.button << c.ctrl << c.inverted;
        EXPECT_EQ(sort.ids, c.through ? ids(0, 6) : ids(5, 6)) << c.button << c.ctrl << c.inverted;
        EXPECT_EQ(app.selected, 5u);
        ASSERT_TRUE(app.decision_feedback);
        EXPECT_EQ(app.decision_feedback->reject, c.reject);
    }
}

TEST_F(Grid, NoDecisionInTheEditorOrAfterADragAndAClickWhileBusyWaits) {
    // While a command is in flight the click and the rotate button's click wait for its reply.
    app.busy = true;
    click(centre(cell(1)), ImGuiMouseButton_Left);
    click(rotate_button(1), ImGuiMouseButton_Left);
    EXPECT_EQ(app.selected, 0u);
    EXPECT_FALSE(commands.receiver.try_recv());
    ASSERT_EQ(app.waiting_presses.size(), 2u);
    const auto* waiting = std::get_if<PhotoClick>(&app.waiting_presses.front());
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->photo, app.photos[1].id);
    const auto* rotation = std::get_if<ButtonClick>(&app.waiting_presses.back());
    ASSERT_TRUE(rotation);
    EXPECT_EQ(rotation->action, action_rotate_right);
    EXPECT_EQ(rotation->photo, app.photos[1].id);
    app.waiting_presses.clear();

    app.busy = false;
    app.editor_open = true;
    click(centre(cell(1)), ImGuiMouseButton_Right);
    EXPECT_FALSE(commands.receiver.try_recv());

    app.editor_open = false;
    const ImVec2 from = centre(cell(1));
    click(from, ImGuiMouseButton_Left, ImVec2(from.x + 30, from.y));
    EXPECT_FALSE(commands.receiver.try_recv());
    click(from, ImGuiMouseButton_Left);
    EXPECT_TRUE(next_command());
}

TEST_F(Grid, ResumePointNamesTheTopRowOnceTheOrderIsFinal) {
    EXPECT_TRUE(app.resume_on_open == false && app.final_order);
    ASSERT_TRUE(app.settings.resume);
    EXPECT_EQ(app.settings.resume->photo, fs::path("/photos/IMG_0.jpg"));
    EXPECT_EQ(app.settings.resume->index, 0u);
    EXPECT_EQ(app.settings.resume->fraction, 0);

    app.settings.resume.reset();
    app.final_order = false;
    frame();
    EXPECT_FALSE(app.settings.resume);
}

// A camera folder scrolled down, closed and opened again: the saved place comes back exactly,
// whether the capture-time order (which brings the photos' real 4:3 shape in place of the
// provisional 1.5) arrives before the first frame or frames later, a reply after it follows, or
// the window's restored width reaches the first frames late.
TEST_F(Grid, AReopenedFolderOpensWhereItWasLeftWhateverTheTiming) {
    const auto listing = [](float aspect) {
        EngineReply reply;
        reply.folder = "/photos";
        for (PhotoId id = 1; id <= 300; ++id) {
            char name[32];
            std::snprintf(name, sizeof name, "/photos/IMG_%04u.JPG", static_cast<unsigned>(id));
            reply.photos.push_back(PhotoGroup{{name}, id, aspect});
        }
        reply.rotations.assign(reply.photos.size(), 0);
        return reply;
    };
    EngineReply provisional = listing(1.5f);
    provisional.final_order = false;
    const EngineReply final_order = listing(4.0f / 3.0f);
    ImGuiIO& io = ImGui::GetIO();
    const float full_width = io.DisplaySize.x;
    // Steps: P the provisional listing, F the capture-time order, D a later reply (a duplicate
    // check that ended), f a frame, w the window still at another width, W at its own again.
    const auto open = [&](std::string_view steps) {
        request_open_folder(app, "/photos");
        ASSERT_TRUE(commands.receiver.try_recv());
        for (const char step : steps) {
            switch (step) {
            case 'P': apply_engine_reply(app, ui.context, provisional); break;
            case 'F': apply_engine_reply(app, ui.context, final_order); break;
            case 'D': apply_engine_reply(app, ui.context, final_order); break;
            case 'f': frame(); break;
            case 'w': io.DisplaySize.x = 900; break;
            case 'W': io.DisplaySize.x = full_width; break;
            }
        }
        for (int i = 0; i < 3; ++i) frame();
    };

    open("PF");
    io.MousePos = centre(cell(0));
    for (int step = 0; step < 15; ++step) {
        io.MouseWheel = -1.0f;
        frame();
    }
    frame();
    const float left_at = app.scroll_offset;
    ASSERT_TRUE(app.settings.resume);
    const Resume saved = *app.settings.resume;
    ASSERT_GT(saved.index, 10u);
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);

    for (const char* steps : {"PF", "PfffF", "PfFfffD", "wPfffFfW", "PffwfFffW"}) {
        SCOPED_TRACE(steps);
        open(steps);
        EXPECT_NEAR(app.scroll_offset, left_at, 0.5f);
        const VisibleRows rows = visible_rows(app.grid_layout, app.scroll_offset, app.scroll_offset + 1);
        ASSERT_LT(rows.first, app.grid_layout.rows.size());
        EXPECT_EQ(app.grid_layout.rows[rows.first].first, saved.index);
        EXPECT_EQ(app.selected, saved.index);
        ASSERT_TRUE(app.settings.resume);
        EXPECT_EQ(app.settings.resume->photo, saved.photo);
        EXPECT_EQ(app.settings.resume->index, saved.index);
        EXPECT_EQ(app.settings.resume->fraction, saved.fraction);
    }
    // A turn of the wheel lets go of it: the record follows the view again.
    io.MousePos = centre(app.grid_rect);
    io.MouseWheel = -1.0f;
    frame();
    frame();
    EXPECT_GT(app.scroll_offset, left_at);
    EXPECT_NE(app.settings.resume->fraction, saved.fraction);
}

TEST_F(Grid, InAScrollCellsAskForTheirThumbnailsAloneAndForTheirTiersOnceTheViewRests) {
    for (PhotoId id = 8; id < 300; ++id) {
        app.photos.push_back(PhotoGroup{{"/photos/IMG_" + std::to_string(id) + ".jpg"}, (id + 1) << 32, 1.5f});
    }
    app.rotations.assign(app.photos.size(), 0);
    app.settings.thumbnail_size = 400;  // cells of 600 x 400 points: larger than the thumbnail
    app.grid_layout.dirty = true;
    // A frame with the texture manager's books, as the App keeps them: what a frame did not ask
    // for is withdrawn at its end.
    const auto books_frame = [&] {
        app.texture_manager.clear_wanted();
        frame();
        app.texture_manager.withdraw_unwanted_requests();
    };
    const auto asked = [&](std::uint32_t size) {
        return std::ranges::count_if(app.texture_manager.requested(), [&](const ImageKey& key) { return key.size() == size; });
    };
    books_frame();
    books_frame();
    // At rest every visible cell asks for both; the prefetched rows for their thumbnails alone.
    EXPECT_GT(asked(800), 0);
    EXPECT_GT(asked(thumbnail_size), asked(800));

    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = centre(app.grid_rect);
    float offset = app.scroll_offset;
    int since_move = 0;
    for (int step = 0; step < 12; ++step) {
        // A wheel step every third frame, as a fast hand turns it at 60 frames a second.
        if (step % 3 == 0) io.MouseWheel = -1.0f;
        books_frame();
        since_move = app.scroll_offset != offset ? 0 : since_move + 1;
        offset = app.scroll_offset;
        EXPECT_EQ(asked(800), 0) << "frame " << step;
        EXPECT_GT(asked(thumbnail_size), 0) << "frame " << step;
    }
    ASSERT_GT(app.scroll_offset, 0.0f);
    // Once the view rests for a quarter of a second, the tiers are asked for again.
    while (asked(800) == 0 && since_move < 60) {
        books_frame();
        ++since_move;
    }
    EXPECT_NEAR(since_move / 60.0, 0.25, 0.035);
    EXPECT_EQ(app.scroll_offset, offset);
}

// A GIF whose animation cannot be held comes as a still, and the status line says why once when
// its cell comes into view, and again while the pointer is over it; decoded as the decode workers
// decode it.
TEST_F(Grid, AGifShownAsAStillSaysWhyInTheStatusLine) {
    TempDir dir;
    const fs::path gif = dir / "long.gif";
    // 500 frames of 100 x 100: more than a grid cell's 16 MiB even at the smallest size.
    std::vector<tolvanex::testing::GifFrame> frames(500, tolvanex::testing::GifFrame{
                                                             .width = 100, .height = 100,
                                                             .indices = std::vector<std::uint8_t>(100 * 100, 2)});
    tolvanex::testing::write_gif(gif, 100, 100, frames);
    app.photos[3] = PhotoGroup{{gif}, app.photos[3].id, 1.0f};
    app.grid_layout.dirty = true;
    frame();
    const auto tier = std::ranges::find_if(app.texture_manager.requested(), [&](const ImageKey& key) {
        return key.path() == gif && key.size() != thumbnail_size;
    });
    ASSERT_NE(tier, app.texture_manager.requested().end());
    ThumbnailCache cache(dir / "cache");
    const ImageKey key = *tier;
    ASSERT_TRUE(results.sender.try_send(DecodeResult{key, *decode_job_outcome(cache, DecodeJob{key, 1, 1, priority_visible}),
                                                     app.texture_manager.generation()}));
    app.texture_manager.upload_decoded_images(ui.context.textures(), 0.0);
    ASSERT_TRUE(app.texture_manager.lookup_image(key));

    const std::string why = "long.gif is shown as a still: Animation exceeds the display memory budget";
    // Said as it comes into view, the pointer elsewhere; once.
    ImGui::GetIO().MousePos = centre(cell(2));
    frame();
    const auto line = status_line_text(app, Clock::now());
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text, why);
    const Instant said = app.notice->at;
    frame();
    EXPECT_EQ(app.notice->at, said);
    EXPECT_FALSE(status_line_text(app, said + std::chrono::minutes(1)));
    // Over the cell, said again in every frame.
    ImGui::GetIO().MousePos = centre(cell(3));
    frame();
    EXPECT_GT(app.notice->at, said);
    EXPECT_EQ(app.notice->text, why);

    // Another folder's first view of it says it again.
    expect_open_listing(app);
    ImGui::GetIO().MousePos = centre(cell(2));
    const Instant before = Clock::now();
    frame();
    ASSERT_TRUE(app.notice);
    EXPECT_GE(app.notice->at, before);
}

TEST_F(Grid, OnceTheFirstScreenIsFilledTheGridLooksAheadFromItsViewUntilTheViewerOpens) {
    for (PhotoId id = 8; id < 400; ++id) {
        app.photos.push_back(PhotoGroup{{"/photos/IMG_" + std::to_string(id) + ".jpg"}, (id + 1) << 32, 1.5f});
    }
    app.rotations.assign(app.photos.size(), 0);
    app.grid_layout.dirty = true;
    const auto books_frame = [&] {
        app.texture_manager.clear_wanted();
        frame();
        app.texture_manager.withdraw_unwanted_requests();
    };
    const auto index_of = [&](const ImageKey& key) {
        const std::string name = key.path().filename().string();
        return static_cast<std::size_t>(std::stoul(name.substr(4, name.size() - 8)));  // IMG_{index}.jpg
    };
    // The first look-ahead job, after the jobs that the frames asked for: the index of its photo,
    // or none.
    const auto first_ahead = [&]() -> std::optional<std::size_t> {
        std::optional<DecodeJob> job;
        do {
            job = tolvanex::testing::job_soon(*queue, app.texture_manager.generation());
        } while (job && !job->ahead);
        if (!job) return std::nullopt;
        return index_of(job->key);
    };
    // The photo after the last one that the frame prefetched.
    const auto after_prefetch = [&] {
        std::size_t last_asked = 0;
        for (const ImageKey& key : app.texture_manager.requested()) last_asked = std::max(last_asked, index_of(key));
        return last_asked + 1;
    };
    books_frame();
    EXPECT_EQ(first_ahead(), std::nullopt) << "the first screen is not filled yet";

    app.first_screen_settled = true;  // as a frame whose cells all have their images sets it
    app.final_order = false;
    books_frame();
    EXPECT_EQ(first_ahead(), std::nullopt) << "the capture-time order may put other photos first";
    app.final_order = true;
    books_frame();
    const auto from_top = first_ahead();
    ASSERT_TRUE(from_top);
    EXPECT_EQ(*from_top, after_prefetch());

    // A frame without the grid, the viewer's, ends it; back in the grid it goes on where it was.
    app.texture_manager.clear_wanted();
    app.texture_manager.withdraw_unwanted_requests();
    EXPECT_EQ(tolvanex::testing::job_soon(*queue, app.texture_manager.generation()), std::nullopt);
    books_frame();
    EXPECT_EQ(first_ahead(), *from_top + 1);

    // Scrolled down, the look-ahead follows the view within a quarter of a second.
    ImGui::GetIO().MousePos = centre(app.grid_rect);
    for (int step = 0; step < 6; ++step) {
        ImGui::GetIO().MouseWheel = -1.0f;
        books_frame();
    }
    for (int i = 0; i < 20; ++i) books_frame();
    const auto scrolled = first_ahead();
    ASSERT_TRUE(scrolled);
    EXPECT_GT(*scrolled, *from_top + 1);
    EXPECT_EQ(*scrolled, after_prefetch());
}

TEST_F(Grid, ScrollToSelectedBringsTheCellIntoViewAndClearsTheFlag) {
    for (PhotoId id = 8; id < 200; ++id) app.photos.push_back(PhotoGroup{{"/photos/more.jpg"}, id, 1.5f});
    app.rotations.assign(app.photos.size(), 0);
    app.grid_layout.dirty = true;
    frame();
    app.selected = 150;
    app.scroll_to_selected = true;
    frame();
    frame();
    frame();
    EXPECT_FALSE(app.scroll_to_selected);
    const Rect& target = app.grid_layout.rects[150];
    EXPECT_LE(app.scroll_offset, target.y0);
    EXPECT_GE(app.scroll_offset + app.grid_rect.height(), target.y1);
}

TEST_F(Grid, CtrlWheelOverTheGridResizesAndIsTakenFromTheInput) {
    app.grid_rect = Rect{0, 100, 1000, 700};
    const Modifiers ctrl{true, false, false, false};
    const float nan_value = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::vector<InputEvent> events;
        float size;
        std::size_t left;
    };
    const Case cases[] = {
        {{PointerMoved{500, 400}, WheelEvent{WheelUnit::line, 0, 1, ctrl}}, 205.825f, 1},
        {{PointerMoved{500, 400}, WheelEvent{WheelUnit::line, 0, -1, ctrl}, WheelEvent{WheelUnit::point, 0, 40, ctrl}},
         190, 1},
        {{PointerMoved{500, 400}, WheelEvent{WheelUnit::page, 0, 0.2f, ctrl}}, 205.825f, 1},
        {{PointerMoved{500, 400}, WheelEvent{WheelUnit::line, 0, 1, Modifiers{}}}, 190, 2},  // no Ctrl: scrolls
        {{PointerMoved{500, 50}, WheelEvent{WheelUnit::line, 0, 1, ctrl}}, 190, 2},          // over the top bar
        {{PointerMoved{1000, 700}, WheelEvent{WheelUnit::line, 0, 1, ctrl}}, 205.825f, 1},  // edge
        {{PointerMoved{500, 400}, PointerGone{}, WheelEvent{WheelUnit::line, 0, 1, ctrl}}, 190, 3},
        {{PointerMoved{500, 400}, WheelEvent{WheelUnit::line, 0, 100, ctrl}}, 2400, 1},
        // Taken from the input but without effect: a delta that is not a number.
        {{PointerMoved{500, 400}, WheelEvent{WheelUnit::line, 0, nan_value, ctrl}}, 190, 1},
    };
    for (const Case& c : cases) {
        app.settings.thumbnail_size = 190;
        std::vector<InputEvent> events = c.events;
        resize_thumbnails_by_wheel(app, ui.context, events);
        EXPECT_FLOAT_EQ(app.settings.thumbnail_size, c.size);
        EXPECT_EQ(events.size(), c.left);
        EXPECT_TRUE(std::holds_alternative<PointerMoved>(events.front()));
    }

    // Without a move in this frame the pointer is where the toolkit last saw it.
    ImGui::GetIO().MousePos = ImVec2(10, 110);
    std::vector<InputEvent> events{WheelEvent{WheelUnit::line, 0, -1, ctrl}};
    resize_thumbnails_by_wheel(app, ui.context, events);
    EXPECT_TRUE(events.empty());
    EXPECT_FLOAT_EQ(app.settings.thumbnail_size, 175.392f);
}

}  // namespace
