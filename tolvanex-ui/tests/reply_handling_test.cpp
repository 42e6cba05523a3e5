/*
 * Tests of the link between the UI and the engine. A LinkApp with real channels stands in for the
 * application object, and the test reads commands and writes replies on the engine's side.
 * send_engine_command keeps at most one command in flight through busy and command_sent_at, and
 * request_open_folder resets the view and sends an open. apply_engine_reply and drain_replies take
 * replies into the listing, the selection and the resume state. send_previews_shown sends its
 * command once per folder after the first texture upload, and the status-line helpers are pure
 * functions of message, notice and time.
 */
#include "reply_handling.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "layout.hpp"
#include "support/fake_texture_sink.hpp"
#include "textures/texture_manager.hpp"

using namespace tolvanex;
using namespace tolvanex::link_rules;
using namespace std::chrono_literals;

namespace {

// The fields of the application object that the engine link reads and writes, with real
// channels whose other ends the test holds in place of the engine.
struct LinkApp {
    // Members initialize in declaration order, so each channel exists before the ends taken from
    // it. The app's command sender is a copy of commands.sender. The reply and result receivers
    // are moved out, which leaves the test their senders. queue is declared before
    // texture_manager, so its default initializer has already run when the manager receives it.
    explicit LinkApp(std::size_t capacity = 32)
        : commands(bounded_channel<EngineCommand>(capacity)), replies(unbounded_channel<EngineReply>()),
          results(bounded_channel<DecodeResult>(8)), engine_commands(commands.sender),
          engine_replies(std::move(replies.receiver)), texture_manager(std::move(results.receiver), queue) {}

    // The test's ends: commands.receiver plays the engine reading commands, while replies.sender
    // and results.sender feed replies and decode results.
    ChannelEnds<EngineCommand> commands;
    ChannelEnds<EngineReply> replies;
    ChannelEnds<DecodeResult> results;
    std::shared_ptr<DecodeQueue> queue = std::make_shared<DecodeQueue>();

    Sender<EngineCommand> engine_commands;
    Receiver<EngineReply> engine_replies;
    TextureManager texture_manager;
    // Set by a successful send and cleared by an applied reply; while it is set, further sends are
    // dropped.
    bool busy = false;
    // When the command in flight was sent; command_slow takes it as input.
    std::optional<Instant> command_sent_at;
    std::optional<fs::path> folder;
    std::vector<PhotoGroup> photos;
    std::vector<std::uint8_t> rotations;
    std::uint64_t undo_depth = 0;
    bool checking_copies = false;
    // Starts true, and request_open_folder clears it.
    bool final_order = true;
    // Set once send_previews_shown has sent its command; an open clears it for the next folder.
    bool previews_shown_sent = false;
    std::optional<std::string> status_message;
    struct {
        std::optional<Resume> resume;
        std::optional<fs::path> last_folder;
        bool newest_first = false;
    } settings;
    std::size_t selected = 0;
    bool viewer_open = false;
    GridLayout grid_layout;
    float scroll_offset = 0;
    bool scrolling_down = true;
    bool resume_on_open = false;
    // Filled from settings.resume when a final listing of the resumed folder arrives; the tests
    // reset it to stand in for the grid taking it.
    std::optional<Resume> pending_resume;

    // The engine's side: the next command the UI sent.
    std::optional<EngineCommand> next_command() {
        // try_recv does not wait. An empty channel gives nullopt, which the tests use to prove
        // that a command was dropped.
        auto command = commands.receiver.try_recv();
        if (!command) return std::nullopt;
        return std::move(*command);
    }
};

// A fixed instant 1000 s after the clock's epoch, so tests can step both forwards and backwards
// from it.
const Instant t0{std::chrono::seconds(1000)};

// Makes one group per id with the path /photos/<id>.jpg; for example, id 3 gives /photos/3.jpg.
std::vector<PhotoGroup> listing(std::initializer_list<PhotoId> ids) {
    std::vector<PhotoGroup> photos;
    for (const PhotoId id : ids) photos.push_back(PhotoGroup{{"/photos/" + std::to_string(id) + ".jpg"}, id, 1.5f});
    return photos;
}

// Rotations cycle through i % 4, so 3 photos get 0, 1, 2 and a fifth photo would get 0 again. This
// lets the tests see whether rotations moved along with their photos.
EngineReply reply_of(std::initializer_list<PhotoId> ids, std::optional<fs::path> folder = "/photos",
                     bool final_order = true) {
    EngineReply reply;
    reply.photos = listing(ids);
    for (std::size_t i = 0; i < reply.photos.size(); ++i) reply.rotations.push_back(static_cast<std::uint8_t>(i % 4));
    reply.folder = std::move(folder);
    reply.final_order = final_order;
    return reply;
}

std::vector<PhotoId> ids_of(const std::vector<PhotoGroup>& photos) {
    std::vector<PhotoId> ids;
    for (const PhotoGroup& photo : photos) ids.push_back(photo.id);
    return ids;
}

// The first image of the folder reaches the screen.
void upload_one_image(LinkApp& app) {
    // The result carries the manager's current generation, matching the request just made.
    // upload_decoded_images then moves it to the screen through a fake sink, so uploads() reaches
    // 1.
    const ImageKey key("/photos/1.jpg", thumbnail_size);
    app.texture_manager.request_image(key, priority_visible);
    ASSERT_TRUE(app.results.sender.try_send(
        DecodeResult{key, DecodedImage{1, 1, std::vector<std::uint8_t>(4), true}, app.texture_manager.generation()}));
    tolvanex::testing::FakeClock clock;
    tolvanex::testing::FakeTextureSink sink(clock);
    app.texture_manager.upload_decoded_images(sink, 0);
}

// A successful send marks the link busy, stamps the time and clears an old status message. A
// failed send, through a full or a closed channel, leaves busy and the timestamp unset and puts
// the channel's reason in the status line.
TEST(SendCommand, OneInFlightAndTheChannelsReasons) {
    LinkApp app;
    app.status_message = "old error";
    EXPECT_TRUE(send_engine_command(app, UndoCommand{}, t0));
    EXPECT_TRUE(app.busy);
    EXPECT_EQ(app.command_sent_at, t0);
    EXPECT_FALSE(app.status_message);
    // The second keep while the first is in flight is dropped, not queued.
    EXPECT_FALSE(send_engine_command(app, SortCommand{false, {1}}, t0 + 1ms));
    // The dropped send did not restamp the time.
    EXPECT_EQ(app.command_sent_at, t0);
    EXPECT_TRUE(std::holds_alternative<UndoCommand>(*app.next_command()));
    EXPECT_FALSE(app.next_command());

    LinkApp full(1);
    // Fills the single slot, so the next send meets a full channel.
    ASSERT_TRUE(full.engine_commands.try_send(UndoCommand{}));
    EXPECT_FALSE(send_engine_command(full, UndoCommand{}, t0));
    EXPECT_EQ(full.status_message, "sending on a full channel");
    EXPECT_FALSE(full.busy);
    EXPECT_FALSE(full.command_sent_at);

    LinkApp closed;
    // Assigning over closed's receiver destroys the end of its own command channel. The receiver
    // moved in belongs to the temporary's channel, so closed.engine_commands now sends with no
    // receiver.
    closed.commands.receiver = std::move(LinkApp(1).commands.receiver);  // the engine's end is gone
    EXPECT_FALSE(send_engine_command(closed, UndoCommand{}, t0));
    EXPECT_EQ(closed.status_message, "sending on a closed channel");
    EXPECT_FALSE(closed.busy);
}

// An accepted open resets scroll, selection and viewer at once. It bumps the texture manager's
// generation by one and clears final_order, previews_shown_sent and pending_resume.
TEST(OpenFolder, StartsOverAndSendsOpen) {
    LinkApp app;
    app.photos = listing({1, 2, 3});
    app.rotations = {0, 0, 0};
    app.folder = "/old";
    app.selected = 2;
    app.viewer_open = true;
    app.scroll_offset = 500;
    app.scrolling_down = false;
    app.previews_shown_sent = true;
    app.pending_resume = Resume{};
    // Kept so the test can check that the open bumps the generation by exactly one and that the
    // dropped open does not bump it at all.
    const std::uint64_t generation = app.texture_manager.generation();

    // A path with spaces and non-ASCII letters reaches the command unchanged.
    request_open_folder(app, "/new photos/Ünïcode", t0);
    EXPECT_TRUE(app.resume_on_open);
    EXPECT_TRUE(app.scrolling_down);
    EXPECT_EQ(app.scroll_offset, 0);
    EXPECT_FALSE(app.viewer_open);
    EXPECT_EQ(app.selected, 0u);
    EXPECT_EQ(app.texture_manager.generation(), generation + 1);
    EXPECT_FALSE(app.previews_shown_sent);
    EXPECT_FALSE(app.final_order);
    EXPECT_FALSE(app.pending_resume);
    EXPECT_TRUE(app.busy);
    // The listing and folder wait for the engine's reply.
    EXPECT_EQ(app.photos.size(), 3u);
    EXPECT_EQ(app.folder, fs::path("/old"));
    const auto command = app.next_command();
    ASSERT_TRUE(command && std::holds_alternative<OpenCommand>(*command));
    EXPECT_EQ(std::get<OpenCommand>(*command).folder, fs::path("/new photos/Ünïcode"));

    // While busy, another open is dropped entirely.
    app.selected = 1;
    // busy is still set from the first open, so nothing is reset and nothing is sent.
    request_open_folder(app, "/other", t0);
    EXPECT_EQ(app.selected, 1u);
    EXPECT_EQ(app.texture_manager.generation(), generation + 1);
    EXPECT_FALSE(app.next_command());
}

// The resets happen even when the send is refused: selection and final_order are reset while busy
// stays false.
TEST(OpenFolder, RefusedSendKeepsTheResets) {
    LinkApp app(1);
    ASSERT_TRUE(app.engine_commands.try_send(UndoCommand{}));
    app.selected = 4;
    request_open_folder(app, "/photos", t0);
    EXPECT_EQ(app.selected, 0u);
    EXPECT_FALSE(app.final_order);
    EXPECT_FALSE(app.busy);
    EXPECT_EQ(app.status_message, "sending on a full channel");
}

// apply_engine_reply replaces the listing, rotations, folder, undo depth and copy-check flag from
// the reply. It also ends the command in flight and marks the grid layout dirty. Its result is
// false here, where the listing is not empty.
TEST(ApplyReply, ReplacesTheCopiesAndEndsTheCommand) {
    LinkApp app;
    ASSERT_TRUE(send_engine_command(app, SortCommand{false, {1}}, t0));
    // Cleared first, so a dirty flag seen afterwards comes from the reply.
    app.grid_layout.dirty = false;
    EngineReply reply = reply_of({2, 3});
    reply.undo_depth = 4;
    reply.checking_copies = true;
    reply.message = "Photo already sorted";
    EXPECT_FALSE(apply_engine_reply(app, std::move(reply)));
    EXPECT_EQ(ids_of(app.photos), (std::vector<PhotoId>{2, 3}));
    // From reply_of's i % 4: two photos give 0 and 1.
    EXPECT_EQ(app.rotations, (std::vector<std::uint8_t>{0, 1}));
    EXPECT_EQ(app.folder, fs::path("/photos"));
    EXPECT_EQ(app.settings.last_folder, fs::path("/photos"));
    EXPECT_EQ(app.undo_depth, 4u);
    EXPECT_TRUE(app.checking_copies);
    EXPECT_EQ(app.status_message, "Photo already sorted");
    EXPECT_FALSE(app.busy);
    EXPECT_FALSE(app.command_sent_at);
    EXPECT_TRUE(app.grid_layout.dirty);

    // A reply without a message clears the line; one without a folder clears the last folder.
    EXPECT_FALSE(apply_engine_reply(app, reply_of({2, 3}, std::nullopt)));
    EXPECT_FALSE(app.status_message);
    EXPECT_FALSE(app.settings.last_folder);
}

// The selection follows the selected photo's id to its new index. If the photo is gone, the index
// stays, clamped to the new last index, and an empty listing gives 0. Worked case: before 1, 2, 3,
// 4 with index 1 (photo 2); after 5, 1, 2, 3, 4 photo 2 sits at index 2.
TEST(ApplyReply, SelectionFollowsThePhotoOrKeepsItsPlace) {
    struct Case {
        std::vector<PhotoId> before;
        std::size_t selected;
        std::initializer_list<PhotoId> after;
        bool newest_first;
        std::size_t expected;
    };
    const Case cases[] = {
        {{1, 2, 3, 4}, 2, {1, 2, 4}, false, 2},     // the selected photo left: same index
        {{1, 2, 3, 4}, 3, {1, 2, 3}, false, 2},     // clamped to the shorter list
        {{1, 2, 3, 4}, 1, {5, 1, 2, 3, 4}, false, 2},  // still listed: follows it
        {{4, 3, 2, 1}, 1, {1, 2, 3, 4}, true, 1},   // newest first: the reversed listing
        {{4, 3, 2, 1}, 0, {1, 2, 3}, true, 0},      // photo 4 left, index 0 stays
        {{1, 2}, 7, {1, 2, 3}, false, 2},           // out of range before: clamped
        {{1, 2}, 1, {}, false, 0},                  // empty listing
    };
    for (const Case& c : cases) {
        LinkApp app;
        // The paths here differ from the reply's, so only the ids link a photo before and after.
        for (const PhotoId id : c.before) app.photos.push_back(PhotoGroup{{"/x"}, id, 1.5f});
        app.selected = c.selected;
        app.settings.newest_first = c.newest_first;
        // With newest_first the index refers to the reversed listing: reply 1, 2, 3, 4 shows as 4,
        // 3, 2, 1, and photo 3 stays at index 1.
        apply_engine_reply(app, reply_of(c.after));
        EXPECT_EQ(app.selected, c.expected) << "selected " << c.selected << " of " << c.before.size();
    }
}

// Reversing both vectors keeps each rotation with its photo: ids 10, 11, 12 with rotations 0, 1, 2
// become 12, 11, 10 with 2, 1, 0.
TEST(ApplyReply, NewestFirstReversesListingAndRotationsTogether) {
    LinkApp app;
    app.settings.newest_first = true;
    apply_engine_reply(app, reply_of({10, 11, 12}));
    EXPECT_EQ(ids_of(app.photos), (std::vector<PhotoId>{12, 11, 10}));
    EXPECT_EQ(app.rotations, (std::vector<std::uint8_t>{2, 1, 0}));
}

// An empty listing is the case where apply_engine_reply returns true; it also closes the viewer
// and sets the selection to 0.
TEST(ApplyReply, EmptyListingClosesTheViewer) {
    LinkApp app;
    app.photos = listing({1});
    app.viewer_open = true;
    EXPECT_TRUE(apply_engine_reply(app, reply_of({})));
    EXPECT_FALSE(app.viewer_open);
    EXPECT_EQ(app.selected, 0u);
}

// Only the first final reply after the open takes settings.resume into pending_resume. The reply
// folder "/photos/", with a trailing separator, still matches the resume's "/photos".
TEST(ApplyReply, ResumeIsPickedUpOnceAtTheFirstFinalOrder) {
    LinkApp app;
    app.settings.resume = Resume{"/photos", "/photos/2.jpg", 1, 0.5f};
    // The open sets resume_on_open before any reply arrives.
    request_open_folder(app, "/photos", t0);

    // The provisional listing picks up nothing.
    apply_engine_reply(app, reply_of({1, 2, 3}, "/photos", false));
    EXPECT_FALSE(app.pending_resume);
    // The first final reply of the same folder does.
    apply_engine_reply(app, reply_of({3, 1, 2}, "/photos/", true));
    ASSERT_TRUE(app.pending_resume);
    EXPECT_EQ(app.pending_resume->photo, fs::path("/photos/2.jpg"));
    // Later replies (an undo, a sort) do not, even once the grid took it.
    app.pending_resume.reset();
    apply_engine_reply(app, reply_of({3, 1}, "/photos", true));
    EXPECT_FALSE(app.pending_resume);
}

TEST(ApplyReply, NoResumeWhenTheFolderChangedUnderTheReply) {
    // An open that failed keeps the engine's previous folder; the first open's folder was "/a".
    LinkApp app;
    app.settings.resume = Resume{"/a", "/a/1.jpg", 0, 0};
    // Records "/a" as the last folder.
    apply_engine_reply(app, reply_of({1}, "/a"));
    request_open_folder(app, "/b", t0);
    // The reply is final at once, yet the resume names "/a", not the reply's "/b", so nothing is
    // picked up.
    apply_engine_reply(app, reply_of({7}, "/b", true));  // final at once, but "/a" was the last folder
    EXPECT_FALSE(app.pending_resume);

    // With no folder in the app or in the reply, a final reply arriving while final_order is false
    // still picks the resume up.
    LinkApp none;  // no folder before and none in the reply
    none.final_order = false;
    none.settings.resume = Resume{"/a", "/a/1.jpg", 0, 0};
    apply_engine_reply(none, reply_of({}, std::nullopt, true));
    EXPECT_TRUE(none.pending_resume);
}

// drain_replies applies every reply waiting on the channel, in the order sent, and calls the
// callback once for the empty listing among them. The last reply decides the photos and the undo
// depth. When the sender is gone, it returns and leaves the state as it was.
TEST(DrainReplies, EveryWaitingReplyInOrder) {
    LinkApp app;
    int left_full_screen = 0;
    // An empty channel applies nothing.
    drain_replies(app, [&] { ++left_full_screen; });
    EXPECT_TRUE(app.photos.empty());

    ASSERT_TRUE(app.replies.sender.try_send(reply_of({1, 2})));
    ASSERT_TRUE(app.replies.sender.try_send(reply_of({})));
    EngineReply last = reply_of({2});
    last.undo_depth = 9;
    ASSERT_TRUE(app.replies.sender.try_send(std::move(last)));
    drain_replies(app, [&] { ++left_full_screen; });
    EXPECT_EQ(ids_of(app.photos), (std::vector<PhotoId>{2}));
    EXPECT_EQ(app.undo_depth, 9u);
    EXPECT_EQ(left_full_screen, 1);

    // The engine ended: the last listing stays.
    { auto gone = std::move(app.replies.sender); }
    // The engine's sender was destroyed in the block above, so the channel is closed.
    drain_replies(app, [&] { ++left_full_screen; });
    EXPECT_EQ(ids_of(app.photos), (std::vector<PhotoId>{2}));
}

// send_previews_shown sends only after the texture manager has uploaded at least one image, and
// only once per folder. It sends even while busy and touches neither command_sent_at nor the
// status message.
TEST(PreviewsShown, OncePerFolderAfterTheFirstUpload) {
    LinkApp app;
    app.folder = "/photos";
    send_previews_shown(app);  // nothing uploaded yet
    EXPECT_FALSE(app.next_command());

    upload_one_image(app);
    ASSERT_EQ(app.texture_manager.uploads(), 1u);

    // Sent outside the one-command rule, and without touching the command state.
    app.busy = true;
    app.status_message = "kept";
    send_previews_shown(app);
    const auto command = app.next_command();
    ASSERT_TRUE(command && std::holds_alternative<PreviewsShownCommand>(*command));
    EXPECT_TRUE(app.previews_shown_sent);
    EXPECT_EQ(app.status_message, "kept");
    EXPECT_FALSE(app.command_sent_at);
    send_previews_shown(app);
    EXPECT_FALSE(app.next_command());
}

// A full channel is not reported as an error here: the flag stays unset and no status message
// appears. The next call, made after the engine took a command, sends it.
TEST(PreviewsShown, FullChannelTriesAgainNextFrame) {
    LinkApp app(1);
    app.folder = "/photos";
    upload_one_image(app);

    ASSERT_TRUE(app.engine_commands.try_send(UndoCommand{}));
    send_previews_shown(app);
    EXPECT_FALSE(app.previews_shown_sent);
    EXPECT_FALSE(app.status_message);
    ASSERT_TRUE(app.next_command());  // the engine takes the undo
    send_previews_shown(app);
    EXPECT_TRUE(app.previews_shown_sent);
    EXPECT_TRUE(std::holds_alternative<PreviewsShownCommand>(*app.next_command()));
}

// command_slow turns true 300 ms after the send and stays false with no command or with a clock
// that reads before t0. choose_status_text shows a message, with the error tone, before any
// notice. A notice shows for less than 2500 ms, and also when the clock reads earlier than the
// notice.
TEST(StatusLine, SlowCommandAndTheNoticeAgainstTheMessage) {
    EXPECT_FALSE(command_slow(std::nullopt, t0));
    EXPECT_FALSE(command_slow(t0, t0 + 299ms));
    EXPECT_TRUE(command_slow(t0, t0 + 300ms));
    EXPECT_FALSE(command_slow(t0, t0 - 5s));  // a clock that reads earlier

    const std::pair<std::string_view, Instant> notice{"Left click: keep", t0};
    struct Case {
        std::optional<std::string> message;
        std::optional<std::pair<std::string_view, Instant>> notice;
        Instant now;
        std::optional<std::string> text;
        StatusTone tone;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, t0, std::nullopt, StatusTone::error},
        {std::nullopt, notice, t0 + 2499ms, "Left click: keep", StatusTone::notice},
        {std::nullopt, notice, t0 + 2500ms, std::nullopt, StatusTone::error},
        {std::nullopt, notice, t0 - 1s, "Left click: keep", StatusTone::notice},
        {"Nothing to undo", notice, t0 + 1s, "Nothing to undo", StatusTone::error},
        {"Nothing to undo", std::nullopt, t0, "Nothing to undo", StatusTone::error},
        {"a\nb", notice, t0 + 3s, "a\nb", StatusTone::error},
    };
    for (const Case& c : cases) {
        const auto line = choose_status_text(c.message, c.notice, c.now);
        ASSERT_EQ(line.has_value(), c.text.has_value()) << c.message.value_or("-");
        // Tone is checked only when a line is shown, so the error tone given in the empty cases is
        // never compared.
        if (line) {
            EXPECT_EQ(line->text, *c.text);
            EXPECT_EQ(line->tone, c.tone);
        }
    }
}

}  // namespace
