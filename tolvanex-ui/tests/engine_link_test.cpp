/*
 * Tests the UI side of the link between App and its engine: sending one command at a time, opening
 * folders, applying and draining replies, reporting shown previews, polling the folder picker,
 * taking dropped folders and picking the status line. LinkApp builds a real App over real channels
 * and keeps their far ends, so each test plays the engine by reading commands from next_command
 * and pushing replies. HeadlessUi supplies the window context that reply handling writes viewport
 * commands into, and left_full_screen reads those commands back.
 */
#include "engine_link.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "support/headless_ui.hpp"
#include "support/temp_dir.hpp"

using namespace tolvanex;
using namespace std::chrono_literals;
using tolvanex::testing::HeadlessUi;
using tolvanex::testing::TempDir;

namespace {

// An App whose engine is the test: real channels, the other ends held here.
struct LinkApp {
    // The capacity bounds only the command channel; tests pass 1 so that one command pushed
    // straight in fills it and the next send fails.
    explicit LinkApp(std::size_t capacity = 32)
        : commands(bounded_channel<EngineCommand>(capacity)), replies(unbounded_channel<EngineReply>()),
          results(bounded_channel<DecodeResult>(8)),
          app(commands.sender, std::move(replies.receiver), TextureManager(std::move(results.receiver), queue),
              Settings{}, std::nullopt) {}

    ChannelEnds<EngineCommand> commands;
    ChannelEnds<EngineReply> replies;
    ChannelEnds<DecodeResult> results;
    // Declared before app so that it already exists when the initializer list hands it to the
    // TextureManager, since members are initialized in declaration order.
    std::shared_ptr<DecodeQueue> queue = std::make_shared<DecodeQueue>();
    App app;

    // The engine's side: the next command the UI sent.
    std::optional<EngineCommand> next_command() {
        // try_recv does not wait, so an empty optional means nothing is queued right now.
        auto command = commands.receiver.try_recv();
        if (!command) return std::nullopt;
        return std::move(*command);
    }
};

// Some step asked the window to leave full screen.
bool left_full_screen(WindowContext& context) {
    // True if any recorded viewport command is a FullscreenCommand with on false.
    for (const ViewportCommand& command : context.take_commands()) {
        if (const auto* full = std::get_if<FullscreenCommand>(&command); full && !full->on) return true;
    }
    return false;
}

// A fixed instant, so offsets such as t0 + 300ms give exact boundaries.
const Instant t0{std::chrono::seconds(1000)};

std::vector<PhotoGroup> listing(std::initializer_list<PhotoId> ids) {
    std::vector<PhotoGroup> photos;
    for (const PhotoId id : ids) photos.push_back(PhotoGroup{{"/photos/" + std::to_string(id) + ".jpg"}, id, 1.5f});
    return photos;
}

EngineReply reply_of(std::initializer_list<PhotoId> ids, std::optional<fs::path> folder = "/photos",
                     bool final_order = true) {
    EngineReply reply;
    reply.photos = listing(ids);
    // Rotations cycle 0, 1, 2, 3 by position, so reordering can be traced: ids {10, 11, 12} get
    // rotations {0, 1, 2}.
    for (std::size_t i = 0; i < reply.photos.size(); ++i) reply.rotations.push_back(static_cast<std::uint8_t>(i % 4));
    reply.folder = std::move(folder);
    reply.final_order = final_order;
    return reply;
}

std::vector<PhotoId> ids_of(const std::vector<PhotoGroup>& photos) { return collect_photo_ids(photos); }

// The first image of the folder reaches the screen.
void upload_one_image(LinkApp& link) {
    // The key uses the path that listing gives photo 1.
    const ImageKey key("/photos/1.jpg", thumbnail_size);
    link.app.texture_manager.request_image(key, priority_visible);
    // The decoded result carries the texture manager's current generation.
    ASSERT_TRUE(link.results.sender.try_send(DecodeResult{key, DecodedImage{1, 1, std::vector<std::uint8_t>(4), true},
                                                          link.app.texture_manager.generation()}));
    tolvanex::testing::FakeClock clock;
    tolvanex::testing::FakeTextureSink sink(clock);
    link.app.texture_manager.upload_decoded_images(sink, 0);
    // One finished upload is what send_previews_shown waits for, as the PreviewsShown tests show.
    ASSERT_EQ(link.app.texture_manager.uploads(), 1u);
}

TEST(SendCommand, OneInFlightAndTheChannelsReasons) {
    LinkApp link;
    App& app = link.app;
    app.status_message = "old error";
    EXPECT_TRUE(send_engine_command(app, UndoCommand{}));
    EXPECT_TRUE(app.busy);
    ASSERT_TRUE(app.command_sent_at);
    const Instant sent = *app.command_sent_at;
    // A send that succeeds clears the earlier error.
    EXPECT_FALSE(app.status_message);
    // The second keep while the first is in flight is dropped, not queued.
    EXPECT_FALSE(send_engine_command(app, SortCommand{false, {1}}));
    EXPECT_EQ(app.command_sent_at, sent);
    // Only the undo reached the channel.
    EXPECT_TRUE(std::holds_alternative<UndoCommand>(*link.next_command()));
    EXPECT_FALSE(link.next_command());

    LinkApp full(1);
    // Pushed straight into the one-slot channel, bypassing send_engine_command, so busy stays
    // false and the next send meets a full channel.
    ASSERT_TRUE(full.app.engine_commands.try_send(UndoCommand{}));
    EXPECT_FALSE(send_engine_command(full.app, UndoCommand{}));
    EXPECT_EQ(full.app.status_message, "sending on a full channel");
    EXPECT_FALSE(full.app.busy);
    EXPECT_FALSE(full.app.command_sent_at);

    // The receiver is moved into a variable scoped to one block, so it is destroyed at the closing
    // brace and the channel is closed from the engine's side.
    LinkApp closed;
    { auto gone = std::move(closed.commands.receiver); }  // the engine's end is gone
    EXPECT_FALSE(send_engine_command(closed.app, UndoCommand{}));
    EXPECT_EQ(closed.app.status_message, "sending on a closed channel");
    EXPECT_FALSE(closed.app.busy);
}

TEST(SendCommand, DecisionLightsOnlyWhenTaken) {
    LinkApp link;
    App& app = link.app;
    app.pan = {5, 5};
    send_decision(app, {}, true);  // nothing to sort
    EXPECT_FALSE(link.next_command());
    // A taken decision sets feedback with reject from the flag, resets the pan to zero and sends a
    // SortCommand carrying the ids.
    send_decision(app, {3, 4}, true);
    ASSERT_TRUE(app.decision_feedback);
    EXPECT_TRUE(app.decision_feedback->reject);
    EXPECT_EQ(app.pan.x, 0);
    const auto command = link.next_command();
    ASSERT_TRUE(command && std::holds_alternative<SortCommand>(*command));
    EXPECT_EQ(std::get<SortCommand>(*command).ids, (std::vector<PhotoId>{3, 4}));

    // The sort just sent is still in flight, so busy is set and the next decision is refused.
    app.decision_feedback.reset();
    app.pan = {5, 5};
    send_decision(app, {5}, false);  // busy: dropped, the pan still goes back
    EXPECT_FALSE(app.decision_feedback);
    EXPECT_EQ(app.pan.y, 0);
    EXPECT_FALSE(link.next_command());
}

TEST(OpenFolder, StartsOverAndSendsOpen) {
    HeadlessUi ui;
    LinkApp link;
    App& app = link.app;
    app.photos = listing({1, 2, 3});
    app.rotations = {0, 0, 0};
    app.folder = "/old";
    app.selected = 2;
    app.viewer_open = true;
    app.scroll_offset = 500;
    app.scrolling_down = false;
    app.previews_shown_sent = true;
    app.pending_resume = Resume{};
    // The saved resume point names the folder about to be opened; pending_resume is expected to be
    // copied from it.
    app.settings.resume = Resume{"/new photos/Ünïcode", "/new photos/Ünïcode/b.jpg", 1, 0.25f};
    // Remembered to show that an open bumps the generation by exactly one.
    const std::uint64_t generation = app.texture_manager.generation();

    request_open_folder(app, "/new photos/Ünïcode");
    EXPECT_TRUE(app.resume_on_open);
    EXPECT_TRUE(app.scrolling_down);
    EXPECT_EQ(app.scroll_offset, 0);
    EXPECT_FALSE(app.viewer_open);
    EXPECT_FALSE(left_full_screen(ui.context));  // the window stays full screen
    EXPECT_EQ(app.selected, 0u);
    EXPECT_EQ(app.texture_manager.generation(), generation + 1);
    EXPECT_FALSE(app.previews_shown_sent);
    EXPECT_FALSE(app.final_order);
    ASSERT_TRUE(app.pending_resume);  // the saved place, for the grid to restore
    EXPECT_EQ(app.pending_resume->photo, app.settings.resume->photo);
    EXPECT_TRUE(app.busy);
    // The listing and folder wait for the engine's reply.
    EXPECT_EQ(app.photos.size(), 3u);
    EXPECT_EQ(app.folder, fs::path("/old"));
    const auto command = link.next_command();
    ASSERT_TRUE(command && std::holds_alternative<OpenCommand>(*command));
    EXPECT_EQ(std::get<OpenCommand>(*command).folder, fs::path("/new photos/Ünïcode"));

    // While busy, another open is dropped entirely.
    app.selected = 1;
    request_open_folder(app, "/other");
    EXPECT_EQ(app.selected, 1u);
    // The dropped open touched neither the generation nor the channel.
    EXPECT_EQ(app.texture_manager.generation(), generation + 1);
    EXPECT_FALSE(link.next_command());
}

TEST(OpenFolder, RefusedSendKeepsTheResets) {
    LinkApp link(1);
    App& app = link.app;
    ASSERT_TRUE(app.engine_commands.try_send(UndoCommand{}));
    app.selected = 4;
    // The resets happen before the send, so a refused send leaves them in place, with busy unset
    // and the channel's reason in the status message.
    request_open_folder(app, "/photos");
    EXPECT_EQ(app.selected, 0u);
    EXPECT_FALSE(app.final_order);
    EXPECT_FALSE(app.busy);
    EXPECT_EQ(app.status_message, "sending on a full channel");
}

TEST(ApplyReply, ReplacesTheCopiesAndEndsTheCommand) {
    HeadlessUi ui;
    LinkApp link;
    App& app = link.app;
    // Puts a command in flight, so the reply below can be seen to end it.
    ASSERT_TRUE(send_engine_command(app, SortCommand{false, {1}}));
    // Cleared so the check below proves that a reply marks the layout dirty.
    app.grid_layout.dirty = false;
    EngineReply reply = reply_of({2, 3});
    reply.undo_depth = 4;
    reply.checking_copies = true;
    reply.message = "Photo already sorted";
    apply_engine_reply(app, ui.context, std::move(reply));
    EXPECT_EQ(ids_of(app.photos), (std::vector<PhotoId>{2, 3}));
    // Rotations 0 and 1 come from reply_of's cycle by position.
    EXPECT_EQ(app.rotations, (std::vector<std::uint8_t>{0, 1}));
    EXPECT_EQ(app.folder, fs::path("/photos"));
    EXPECT_EQ(app.settings.last_folder, fs::path("/photos"));
    EXPECT_EQ(app.undo_depth, 4u);
    EXPECT_TRUE(app.checking_copies);
    EXPECT_EQ(app.status_message, "Photo already sorted");
    EXPECT_FALSE(app.busy);
    EXPECT_FALSE(app.command_sent_at);
    EXPECT_TRUE(app.grid_layout.dirty);
    EXPECT_FALSE(left_full_screen(ui.context));

    // A reply without a message clears the line; one without a folder clears the last folder.
    apply_engine_reply(app, ui.context, reply_of({2, 3}, std::nullopt));
    EXPECT_FALSE(app.status_message);
    EXPECT_FALSE(app.settings.last_folder);
}

TEST(ApplyReply, SelectionFollowsThePhotoOrKeepsItsPlace) {
    HeadlessUi ui;
    struct Case {
        std::vector<PhotoId> before;
        std::size_t selected;
        std::initializer_list<PhotoId> after;
        bool newest_first;
        std::size_t expected;
    };
    const Case cases[] = {
        {{1, 2, 3, 4}, 2, {1, 2, 4}, false, 2},        // the selected photo left: same index
        {{1, 2, 3, 4}, 3, {1, 2, 3}, false, 2},        // clamped to the shorter list
        {{1, 2, 3, 4}, 1, {5, 1, 2, 3, 4}, false, 2},  // still listed: follows it
        {{4, 3, 2, 1}, 1, {1, 2, 3, 4}, true, 1},      // newest first: the reversed listing
        {{4, 3, 2, 1}, 0, {1, 2, 3}, true, 0},         // photo 4 left, index 0 stays
        {{1, 2}, 7, {1, 2, 3}, false, 2},              // out of range before: clamped
        {{1, 2}, 1, {}, false, 0},                     // empty listing
    };
    // A fresh LinkApp for each row keeps selection state from leaking between cases. Worked
    // example: before {1, 2, 3, 4} with 1 selected is photo 2; in the reply {5, 1, 2, 3, 4} photo
    // 2 sits at index 2. With newest first, {4, 3, 2, 1} at index 1 is photo 3, and the reply {1,
    // 2, 3, 4} reversed puts it at index 1 again.
    for (const Case& c : cases) {
        LinkApp link;
        App& app = link.app;
        // Paths are all the same here; only the ids tell the photos apart.
        for (const PhotoId id : c.before) app.photos.push_back(PhotoGroup{{"/x"}, id, 1.5f});
        app.selected = c.selected;
        app.settings.newest_first = c.newest_first;
        apply_engine_reply(app, ui.context, reply_of(c.after));
        EXPECT_EQ(app.selected, c.expected) << "selected " << c.selected << " of " << c.before.size();
    }
}

TEST(ApplyReply, NewestFirstReversesListingAndRotationsTogether) {
    HeadlessUi ui;
    LinkApp link;
    link.app.settings.newest_first = true;
    // The reply lists {10, 11, 12} with rotations {0, 1, 2}; reversing both keeps each rotation
    // with its photo.
    apply_engine_reply(link.app, ui.context, reply_of({10, 11, 12}));
    EXPECT_EQ(ids_of(link.app.photos), (std::vector<PhotoId>{12, 11, 10}));
    EXPECT_EQ(link.app.rotations, (std::vector<std::uint8_t>{2, 1, 0}));
}

TEST(ApplyReply, EmptyListingClosesTheViewerAndLeavesFullScreen) {
    HeadlessUi ui;
    LinkApp link;
    link.app.photos = listing({1});
    link.app.viewer_open = true;
    // An empty reply leaves nothing to view, so the viewer closes and the window is asked to leave
    // full screen.
    apply_engine_reply(link.app, ui.context, reply_of({}));
    EXPECT_FALSE(link.app.viewer_open);
    EXPECT_EQ(link.app.selected, 0u);
    EXPECT_TRUE(left_full_screen(ui.context));
}

TEST(ApplyReply, TheOpensResumePointOutlastsBothListingsAndComesOnlyWithAnOpen) {
    HeadlessUi ui;
    LinkApp link;
    App& app = link.app;
    // The resume point saved for this folder is what the open copies into pending_resume.
    app.settings.resume = Resume{"/photos", "/photos/2.jpg", 1, 0.5f};
    request_open_folder(app, "/photos");
    // The provisional listing and the capture-time order both leave it to the grid.
    apply_engine_reply(app, ui.context, reply_of({1, 2, 3}, "/photos", false));
    // The trailing slash on /photos/ does not stop the resume point from being kept.
    apply_engine_reply(app, ui.context, reply_of({3, 1, 2}, "/photos/", true));
    ASSERT_TRUE(app.pending_resume);
    EXPECT_EQ(app.pending_resume->photo, fs::path("/photos/2.jpg"));
    // Once the grid let go of it, later replies (an undo, a sort) bring it back no more.
    app.pending_resume.reset();
    // The grid has cleared it, so a later reply for the same folder must not restore it.
    apply_engine_reply(app, ui.context, reply_of({3, 1}, "/photos", true));
    EXPECT_FALSE(app.pending_resume);
}

TEST(DrainReplies, EveryWaitingReplyInOrder) {
    HeadlessUi ui;
    LinkApp link;
    App& app = link.app;
    // With no replies queued, draining changes nothing.
    drain_engine_replies(app, ui.context);
    EXPECT_TRUE(app.photos.empty());

    ASSERT_TRUE(link.replies.sender.try_send(reply_of({1, 2})));
    ASSERT_TRUE(link.replies.sender.try_send(reply_of({})));
    EngineReply last = reply_of({2});
    last.undo_depth = 9;
    ASSERT_TRUE(link.replies.sender.try_send(std::move(last)));
    // All three replies are applied in order: the empty middle one leaves full screen, and the
    // last one's listing and undo depth are what remain.
    drain_engine_replies(app, ui.context);
    EXPECT_EQ(ids_of(app.photos), (std::vector<PhotoId>{2}));
    EXPECT_EQ(app.undo_depth, 9u);
    EXPECT_TRUE(left_full_screen(ui.context));

    // The engine ended: the last listing stays.
    { auto gone = std::move(link.replies.sender); }
    // Draining a channel whose sender is gone keeps the listing from the last reply.
    drain_engine_replies(app, ui.context);
    EXPECT_EQ(ids_of(app.photos), (std::vector<PhotoId>{2}));
}

TEST(PreviewsShown, OncePerFolderAfterTheFirstUpload) {
    LinkApp link;
    App& app = link.app;
    app.folder = "/photos";
    send_previews_shown(app);  // nothing uploaded yet
    EXPECT_FALSE(link.next_command());

    upload_one_image(link);
    // Sent outside the one-command rule, and without touching the command state.
    app.busy = true;
    app.status_message = "kept";
    send_previews_shown(app);
    const auto command = link.next_command();
    ASSERT_TRUE(command && std::holds_alternative<PreviewsShownCommand>(*command));
    EXPECT_TRUE(app.previews_shown_sent);
    EXPECT_EQ(app.status_message, "kept");
    // command_sent_at stays unset, and command_slow reports nothing while it is unset.
    EXPECT_FALSE(app.command_sent_at);
    // previews_shown_sent now blocks a second report for this folder.
    send_previews_shown(app);
    EXPECT_FALSE(link.next_command());
}

TEST(PreviewsShown, FullChannelTriesAgainNextFrame) {
    LinkApp link(1);
    App& app = link.app;
    app.folder = "/photos";
    upload_one_image(link);

    ASSERT_TRUE(app.engine_commands.try_send(UndoCommand{}));
    // A full channel leaves the flag unset and sets no status message, so the next frame simply
    // tries again.
    send_previews_shown(app);
    EXPECT_FALSE(app.previews_shown_sent);
    EXPECT_FALSE(app.status_message);
    ASSERT_TRUE(link.next_command());  // the engine takes the undo
    send_previews_shown(app);
    EXPECT_TRUE(app.previews_shown_sent);
    EXPECT_TRUE(std::holds_alternative<PreviewsShownCommand>(*link.next_command()));
}

TEST(FolderPicker, OutcomesAndACommandInFlight) {
    LinkApp link;
    App& app = link.app;
    poll_folder_picker(app);  // none pending

    auto picker = unbounded_channel<PickerOutcome>();
    app.folder_picker.emplace(std::move(picker.receiver));
    // Nothing has arrived, so the receiver is kept for the next poll.
    poll_folder_picker(app);
    EXPECT_TRUE(app.folder_picker);  // nothing yet: still pending
    ASSERT_TRUE(picker.sender.try_send(PickerFailed{"Cannot show the folder dialog: no zenity"}));
    // A failure outcome ends the picker and shows its text as the status message.
    poll_folder_picker(app);
    EXPECT_FALSE(app.folder_picker);
    EXPECT_EQ(app.status_message, "Cannot show the folder dialog: no zenity");

    // Picked while a command is in flight: not opened, and the picker is done.
    auto second = unbounded_channel<PickerOutcome>();
    app.folder_picker.emplace(std::move(second.receiver));
    app.busy = true;
    ASSERT_TRUE(second.sender.try_send(PickedFolder{"/photos"}));
    poll_folder_picker(app);
    EXPECT_FALSE(app.folder_picker);
    EXPECT_FALSE(link.next_command());

    auto third = unbounded_channel<PickerOutcome>();
    app.folder_picker.emplace(std::move(third.receiver));
    app.busy = false;
    ASSERT_TRUE(third.sender.try_send(PickedFolder{"/photos"}));
    // With nothing in flight, the picked folder is opened at once.
    poll_folder_picker(app);
    const auto command = link.next_command();
    ASSERT_TRUE(command && std::holds_alternative<OpenCommand>(*command));
}

TEST(DroppedFolder, OnlyTheFirstItemAndOnlyADirectory) {
    HeadlessUi ui;
    TempDir dir;
    const fs::path folder = dir / "Fotos ünï";
    fs::create_directories(folder);
    const fs::path file = dir.write("photo.jpg", "x");
    // A directory symlink, to show that the dropped path is sent as dropped rather than resolved.
    fs::create_directory_symlink(folder, dir / "link");

    struct Case {
        std::vector<fs::path> dropped;
        bool editor_open;
        std::optional<fs::path> opened;
    };
    const Case cases[] = {
        {{folder}, false, folder},
        {{dir / "link"}, false, dir / "link"},  // a link to a folder is followed
        {{file, folder}, false, std::nullopt},  // the first item is a file
        {{dir / "missing"}, false, std::nullopt},
        {{folder}, true, std::nullopt},
        {{folder, file}, false, folder},
    };
    for (const Case& c : cases) {
        LinkApp link;
        link.app.editor_open = c.editor_open;
        // Each row drops its paths as one FilesDropped event.
        ui.context.set_events({FilesDropped{c.dropped}});
        open_dropped_folder(link.app, ui.context);
        const auto command = link.next_command();
        // No OpenCommand is expected while the editor is open, when the first item is a file, or
        // when it is missing.
        EXPECT_EQ(command.has_value(), c.opened.has_value()) << c.dropped.front();
        if (command && c.opened) {
            EXPECT_EQ(std::get<OpenCommand>(*command).folder, *c.opened);
        }
    }
}

TEST(StatusLine, SlowCommandAndTheNoticeAgainstTheMessage) {
    LinkApp link;
    App& app = link.app;
    EXPECT_FALSE(command_slow(app, t0));
    app.command_sent_at = t0;
    // Slow means at least 300ms since command_sent_at: 299ms is not slow, 300ms is.
    EXPECT_FALSE(command_slow(app, t0 + 299ms));
    EXPECT_TRUE(command_slow(app, t0 + 300ms));
    EXPECT_FALSE(command_slow(app, t0 - 5s));  // a clock that reads earlier

    const Notice notice{"Left click: keep", t0};
    struct Case {
        std::optional<std::string> message;
        std::optional<Notice> notice;
        Instant now;
        std::optional<std::string> text;
        Colour colour;
    };
    // A notice shows for under 2500ms from its time: at 2499ms it is drawn in accent, and at
    // 2500ms it is gone. A clock that reads earlier still shows it. A status message always wins
    // over the notice, drawn in reject and kept as is, line breaks included.
    const Case cases[] = {
        {std::nullopt, std::nullopt, t0, std::nullopt, palette::reject},
        {std::nullopt, notice, t0 + 2499ms, "Left click: keep", palette::accent},
        {std::nullopt, notice, t0 + 2500ms, std::nullopt, palette::reject},
        {std::nullopt, notice, t0 - 1s, "Left click: keep", palette::accent},
        {"Nothing to undo", notice, t0 + 1s, "Nothing to undo", palette::reject},
        {"Nothing to undo", std::nullopt, t0, "Nothing to undo", palette::reject},
        {"a\nb", notice, t0 + 3s, "a\nb", palette::reject},
    };
    for (const Case& c : cases) {
        app.status_message = c.message;
        app.notice = c.notice;
        const auto line = status_line_text(app, c.now);
        ASSERT_EQ(line.has_value(), c.text.has_value()) << c.message.value_or("-");
        if (line) {
            EXPECT_EQ(line->text, *c.text);
            EXPECT_EQ(line->colour, c.colour);
        }
    }
}

}  // namespace
