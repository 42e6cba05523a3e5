#include "engine/interrupted_moves.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "common/text.hpp"
#include "engine/messages.hpp"
#include "engine/move_record.hpp"
#include "engine/open_folder.hpp"
#include "engine/sorting.hpp"
#include "engine/undo.hpp"
#include "support/engine_harness.hpp"
#include "support/fake_prober.hpp"
#include "support/faulty_file_system.hpp"
#include "support/fixture_files.hpp"
#include "support/temp_dir.hpp"

using namespace tolvanex;
using tolvanex::testing::EngineHarness;
using tolvanex::testing::FaultyFileSystem;
using tolvanex::testing::file_contents_below;
using tolvanex::testing::name_time_prober;
using tolvanex::testing::TempDir;

namespace {

// Runs `batch` in a child process that is killed, as by kill -9, just before the move numbered
// `kill_at` (1 is the child's first move). Whether it was killed: false when it made fewer moves.
bool killed_before_move(int kill_at, const std::function<void()>& batch) {
    const pid_t child = fork();
    if (child == 0) {
        FaultyFileSystem faulty({});
        faulty.before_move = [&](int move, const fs::path&) {
            if (move == kill_at) raise(SIGKILL);
        };
        const platform::ScopedFileSystem scope(faulty);
        try {
            batch();
        } catch (...) {
            _exit(3);
        }
        _exit(0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) throw std::runtime_error("no child process");
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) throw std::runtime_error("the child process failed");
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// A camera folder x: three raw+JPEG pairs (moved in this order: A.CR2, A.JPG, B.NEF, b.jpg,
// C.CR2, C.JPG) and a PNG (D.png, moved last), each file with bytes of its own; the notes of
// moves go to data/moves.
class InterruptedMoves : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"A.CR2", "A.JPG", "B.NEF", "b.jpg", "C.CR2", "C.JPG", "D.png"}) {
            dir_.write(std::string("x/") + name, std::string("bytes of ") + name);
        }
        folder_ = fs::canonical(dir_ / "x");
        records_ = dir_ / "data" / "moves";
        before_ = file_contents_below(folder_);
    }

    // A state that notes its moves, with the folder opened.
    EngineState opened() const {
        EngineState state;
        state.move_records = records_;
        if (open_folder(state, folder_)) throw std::runtime_error("cannot open");
        return state;
    }
    std::vector<PhotoId> all_ids(const EngineState& state) const {
        std::vector<PhotoId> ids;
        for (const PhotoGroup& photo : state.photos) ids.push_back(photo.id);
        return ids;
    }
    // The next run's open of the folder: what it says.
    std::optional<std::string> reopen() const {
        EngineState state;
        state.move_records = records_;
        auto opened = open_user_folder(state, folder_);
        if (!opened) throw std::runtime_error(opened.error());
        return *opened;
    }
    // Where each stem's files are, by stem key: one place for a photo that is whole.
    std::map<std::string, std::set<std::string>> places() const {
        std::map<std::string, std::set<std::string>> found;
        for (const auto& entry : fs::recursive_directory_iterator(folder_)) {
            if (!entry.is_regular_file()) continue;
            const fs::path place = entry.path().parent_path().lexically_relative(folder_);
            found[name_key(entry.path().stem().string())].insert(place.string());
        }
        return found;
    }
    std::vector<std::string> split_stems() const {
        std::vector<std::string> split;
        for (const auto& [stem, where] : places()) {
            if (where.size() > 1) split.push_back(stem);
        }
        return split;
    }
    bool record_left() const { return fs::exists(record_path(records_, folder_)); }
    // The tree holds every file once, with its bytes, and no photo is split.
    void expect_whole_tree() const {
        EXPECT_EQ(file_contents_below(folder_), before_) << "a file was lost, doubled or replaced";
        EXPECT_EQ(split_stems(), std::vector<std::string>{});
    }

    TempDir dir_;
    fs::path folder_;
    fs::path records_;
    std::vector<std::string> before_;
};

const char* const stems[] = {"A", "B", "C"};

std::string together_again(const std::string& stem, const std::string& place) {
    return stem + " was being moved when Tolvanex stopped; its files are together again in " + place + ".";
}

}  // namespace

// A keep of every photo killed before each of its moves: the next open puts the pair that was
// being moved back where the sort found it, says so, and leaves the photos before and after it as
// they are; nothing was split at a photo's edge, so nothing is said there.
TEST_F(InterruptedMoves, AKillDuringASortIsMendedAtTheNextOpen) {
    for (int kill_at = 1; kill_at <= 7; ++kill_at) {
        SCOPED_TRACE(kill_at);
        ASSERT_TRUE(killed_before_move(kill_at, [&] {
            EngineState state = opened();
            (void)sort_selection(state, all_ids(state), false);
        }));
        EXPECT_TRUE(record_left());
        const int done = kill_at - 1;
        const bool split = done % 2 == 1 && done < 6;
        EXPECT_EQ(split_stems().size(), split ? 1u : 0u);

        EXPECT_EQ(reopen(), split ? std::optional(together_again(stems[done / 2], "x")) : std::nullopt);
        expect_whole_tree();
        EXPECT_FALSE(record_left());
        // The photos moved whole before the kill stay in keep.
        for (int photo = 0; photo < done / 2; ++photo) {
            EXPECT_EQ(places()[name_key(stems[photo])], std::set<std::string>{"keep"}) << stems[photo];
        }
        EXPECT_EQ(reopen(), std::nullopt);  // said once: the note is gone

        for (const auto& entry : fs::directory_iterator(folder_ / "keep")) {
            fs::rename(entry.path(), folder_ / entry.path().filename());
        }
        fs::remove(folder_ / "keep");
    }
}

// The Undo of a keep of every photo, killed before each of its moves back (newest first: D.png,
// C.JPG, C.CR2, b.jpg, ...): the pair that was coming back goes where the sort had put it.
TEST_F(InterruptedMoves, AKillDuringAnUndoIsMendedAtTheNextOpen) {
    for (int undo_move = 1; undo_move <= 7; ++undo_move) {
        SCOPED_TRACE(undo_move);
        ASSERT_TRUE(killed_before_move(7 + undo_move, [&] {
            EngineState state = opened();
            if (sort_selection(state, all_ids(state), false)) throw std::runtime_error("sort failed");
            (void)undo_last(state, name_time_prober());
        }));
        EXPECT_TRUE(record_left());
        const int done = undo_move - 1;  // D.png first, then the pairs from C back to A
        const bool split = done == 2 || done == 4 || done == 6;
        const char* const coming_back[] = {"", "", "C", "", "B", "", "A"};
        EXPECT_EQ(reopen(), split ? std::optional(together_again(coming_back[done], "keep")) : std::nullopt);
        expect_whole_tree();
        EXPECT_FALSE(record_left());

        for (const auto& entry : fs::directory_iterator(folder_ / "keep")) {
            fs::rename(entry.path(), folder_ / entry.path().filename());
        }
        fs::remove(folder_ / "keep");
    }
    // An Undo that was not cut short leaves no note.
    EXPECT_FALSE(killed_before_move(15, [&] {
        EngineState state = opened();
        if (sort_selection(state, all_ids(state), false) || undo_last(state, name_time_prober()).message) {
            throw std::runtime_error("sort or undo failed");
        }
    }));
    EXPECT_FALSE(record_left());
    expect_whole_tree();
}

// The automatic move of copies into `rejected`, made by the engine thread after a duplicate
// report, killed before each of its moves: the next Open through the engine says what it mended.
TEST_F(InterruptedMoves, AKillDuringAnAutomaticMoveOfCopiesIsMendedAtTheNextOpen) {
    for (int kill_at = 1; kill_at <= 4; ++kill_at) {
        SCOPED_TRACE(kill_at);
        ASSERT_TRUE(killed_before_move(kill_at, [&] {
            EngineHarness engine({}, records_);
            engine.send(OpenCommand{folder_});
            const EngineReply listed = engine.reply();
            engine.answer_probe();
            (void)engine.reply();
            engine.send(PreviewsShownCommand{});
            (void)engine.reply();
            const DuplicateRequest request = engine.duplicate_request();
            DuplicateReport report;
            for (const PhotoGroup& photo : listed.photos) {
                if (photo.files.size() != 2 || photo.files.front().filename() == "C.CR2") continue;
                report.ids.push_back(photo.id);  // the pairs A and B, as copies of C
                for (const fs::path& file : photo.files) report.fingerprints.push_back(*file_fingerprint(file));
            }
            report.command_counter = request.command_counter;
            engine.report(std::move(report));
            (void)engine.reply();
        }));
        const int done = kill_at - 1;
        EngineHarness engine({}, records_);
        engine.send(OpenCommand{dir_ / "x"});
        EXPECT_EQ(engine.reply().message, done % 2 == 1 ? std::optional(together_again(stems[done / 2], "x"))
                                                         : std::nullopt);
        engine.stop();
        expect_whole_tree();
        EXPECT_FALSE(record_left());
        if (fs::exists(folder_ / "rejected")) {
            for (const auto& entry : fs::directory_iterator(folder_ / "rejected")) {
                fs::rename(entry.path(), folder_ / entry.path().filename());
            }
            fs::remove(folder_ / "rejected");
        }
    }
}

// A stem in two places without a note may be the person's doing: it stays, and the open names it
// (the stems compared without regard to case).
TEST_F(InterruptedMoves, AStemSplitByHandStaysAndIsNamed) {
    fs::create_directories(folder_ / "keep");
    fs::create_directories(folder_ / "rejected");
    fs::rename(folder_ / "A.JPG", folder_ / "keep" / "A.JPG");
    const auto tree = file_contents_below(folder_);
    EXPECT_EQ(reopen(), "A has files in both x and keep; they stay as they are.");
    fs::rename(folder_ / "C.CR2", folder_ / "rejected" / "C.CR2");
    fs::rename(folder_ / "C.JPG", folder_ / "keep" / "C.JPG");
    EXPECT_EQ(reopen(), "2 photos have files in two places: A and C. They stay as they are.");
    fs::rename(folder_ / "B.NEF", folder_ / "keep" / "B.NEF");
    fs::rename(folder_ / "b.jpg", folder_ / "rejected" / "b.jpg");
    fs::rename(folder_ / "A.CR2", folder_ / "rejected" / "A.CR2");
    EXPECT_EQ(reopen(), "3 photos have files in two places: A, B and C. They stay as they are.");
    dir_.write("x/A.jpeg", "a third file of A");
    EXPECT_EQ(reopen(), "3 photos have files in two places: A, B and C. They stay as they are.");
    fs::remove(folder_ / "A.jpeg");
    EXPECT_EQ(file_contents_below(folder_), tree);
}

// Only a raw file and a JPEG of one stem make a photo: two JPEGs of one name, or a PNG beside a
// JPEG, are photos of their own, wherever they are.
TEST_F(InterruptedMoves, FilesOfOneNameThatAreNoPairAreNotNamed) {
    fs::create_directories(folder_ / "keep");
    dir_.write("x/keep/D.jpg", "a JPEG of D");
    dir_.write("x/E.jpg", "E");
    dir_.write("x/keep/e.jpg", "another E");
    dir_.write("x/rejected/E.jpeg", "a third E");
    EXPECT_EQ(reopen(), std::nullopt);
    dir_.write("x/rejected/E.NEF", "a raw E");
    EXPECT_EQ(reopen(), "E has files in x, keep and rejected; they stay as they are.");
}

// A note that cannot be followed moves nothing, is named, and is gone afterwards; the photo it
// left split is named as one found in two places.
TEST_F(InterruptedMoves, ANoteThatCannotBeFollowedIsIgnoredWithANotice) {
    const std::string ignored = "Moves in " + folder_.string() + " were under way when Tolvanex stopped, but their record ";
    const std::string split_a = "A has files in both x and keep; they stay as they are.";
    const struct {
        const char* what;
        std::function<void(const fs::path& record)> spoil;
        std::string notice;
    } cases[] = {
        {"a changed byte",
         [](const fs::path& record) {
             std::string bytes = tolvanex::testing::read_file(record);
             bytes[bytes.size() / 2] ^= 1;
             std::ofstream(record, std::ios::binary | std::ios::trunc) << bytes;
         },
         ignored + "is damaged; nothing was moved."},
        {"cut short",
         [](const fs::path& record) { fs::resize_file(record, fs::file_size(record) / 2); },
         ignored + "is damaged; nothing was moved."},
        {"far too large",
         [](const fs::path& record) { fs::resize_file(record, max_record_bytes + 1); },
         ignored + "is too large; nothing was moved."},
        {"a link in its place",
         [this](const fs::path& record) {
             fs::rename(record, dir_ / "elsewhere");
             fs::create_symlink(dir_ / "elsewhere", record);
         },
         ignored + "is not a file; nothing was moved."},
        {"of another folder",
         [this](const fs::path& record) {
             // A copy of the note of x under the name of y's: the folder inside tells.
             fs::create_directory(dir_ / "y");
             fs::copy_file(record, record_path(records_, fs::canonical(dir_ / "y")));
         },
         ""},
        {"a file changed since",
         [this](const fs::path&) { dir_.write("x/keep/A.CR2", "rewritten A.CR2"); },
         ignored + "no longer fits the files (they changed since); nothing was moved."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(killed_before_move(2, [&] {
            EngineState state = opened();
            (void)sort_selection(state, all_ids(state), false);
        }));
        const fs::path record = record_path(records_, folder_);
        ASSERT_TRUE(fs::exists(record));
        c.spoil(record);
        const auto tree = file_contents_below(folder_);
        if (c.notice.empty()) {
            // Read as the note of y, whose photos it does not name.
            EngineState state;
            state.move_records = records_;
            const fs::path y = fs::canonical(dir_ / "y");
            EXPECT_EQ(*open_user_folder(state, y),
                      "Moves in " + y.string() + " were under way when Tolvanex stopped, but their record is of "
                      "another folder; nothing was moved.");
            EXPECT_FALSE(fs::exists(record_path(records_, y)));
            fs::remove(y);
            // The note of x itself is still followed.
            EXPECT_EQ(reopen(), together_again("A", "x"));
            expect_whole_tree();
        } else {
            EXPECT_EQ(reopen(), c.notice + "\n" + split_a);
            EXPECT_EQ(file_contents_below(folder_), tree);
            EXPECT_EQ(split_stems(), std::vector<std::string>{"a"});
            EXPECT_EQ(reopen(), split_a);  // the note is gone: named once
            fs::remove(dir_ / "elsewhere");
            fs::remove(folder_ / "keep" / "A.CR2");
            dir_.write("x/A.CR2", "bytes of A.CR2");
        }
        ASSERT_FALSE(fs::exists(record));
        fs::remove(folder_ / "keep");
        ASSERT_EQ(file_contents_below(folder_), before_);
    }
}

// A batch under way holds its note: another open (of another window, or of this one) leaves it
// alone, and it goes when the batch ends.
TEST_F(InterruptedMoves, ANoteOfABatchUnderWayIsNotFollowed) {
    fs::create_directory(folder_ / "keep");
    fs::rename(folder_ / "A.JPG", folder_ / "keep" / "A.JPG");
    MoveRecord record{folder_, {RecordedPhoto{{RecordedFile{"A.CR2", "keep/A.CR2", 14, 0},
                                               RecordedFile{"A.JPG", "keep/A.JPG", 14, 0}}}}};
    {
        const auto held = HeldRecord::write(records_, record);
        ASSERT_TRUE(held.has_value());
        EXPECT_TRUE(record_left());
        EXPECT_EQ(mend_interrupted_moves(records_, folder_), std::nullopt);
        EXPECT_TRUE(record_left());
    }
    EXPECT_FALSE(record_left());
    EXPECT_TRUE(fs::exists(folder_ / "keep" / "A.JPG"));
}

// The bytes of a note are read back only as they were written: cut anywhere, they are not a note;
// and a note whose places lead out of the folder is never one, whatever its digest.
TEST(MoveRecordBytes, OnlyWholeNotesOfPlacesInTheFolderAreRead) {
    const MoveRecord record{"/photos/x",
                            {RecordedPhoto{{RecordedFile{"IMG_1.CR2", "keep/IMG_1.CR2", 25'000'000, 1'700'000'000'123'456'789},
                                            RecordedFile{"IMG_1.JPG", "keep/IMG_1_1.JPG", 4'000'000, -5}}},
                             RecordedPhoto{{RecordedFile{"rejected/b\nc.jpg", "b\nc.jpg", 0, 0}}}}};
    const std::string bytes = encode_record(record);
    const auto read = decode_record(bytes);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->folder, record.folder);
    ASSERT_EQ(read->photos.size(), 2u);
    EXPECT_EQ(read->photos[0].files[1].target, "keep/IMG_1_1.JPG");
    EXPECT_EQ(read->photos[0].files[0].modified_ns, 1'700'000'000'123'456'789);
    EXPECT_EQ(read->photos[0].files[1].modified_ns, -5);
    EXPECT_EQ(read->photos[1].files[0].source, "rejected/b\nc.jpg");
    for (std::size_t size = 0; size < bytes.size(); ++size) {
        EXPECT_FALSE(decode_record(bytes.substr(0, size))) << size;
    }
    for (const char* place : {"../IMG_1.JPG", "keep/../../IMG_1.JPG", "/etc/passwd", "keep/a/b", "other/a.jpg", "",
                              "keep/", ".", "keep/.."}) {
        MoveRecord forged = record;
        forged.photos[0].files[0].target = place;
        EXPECT_FALSE(decode_record(encode_record(forged))) << place;
    }
    EXPECT_EQ(recorded_place("/photos/x", "/photos/x/keep/a.jpg"), "keep/a.jpg");
    EXPECT_EQ(recorded_place("/photos/x", "/photos/x/a.jpg"), "a.jpg");
    EXPECT_EQ(recorded_place("/photos/x", "/photos/y/a.jpg"), std::nullopt);
    EXPECT_EQ(recorded_place("/photos/x", "/photos/x/other/a.jpg"), std::nullopt);
}

// What an Open found stays on the status line while the folder is shown: through the reply with
// the capture-time order and the one to the window's note that its first images are up; the next
// command of the person's replaces it.
TEST_F(InterruptedMoves, WhatAnOpenFoundStaysUntilTheNextCommand) {
    fs::create_directory(folder_ / "keep");
    fs::rename(folder_ / "A.JPG", folder_ / "keep" / "A.JPG");
    const std::string notice = "A has files in both x and keep; they stay as they are.";
    EngineHarness engine({}, records_);
    engine.send(OpenCommand{folder_});
    const EngineReply listed = engine.reply();
    EXPECT_EQ(listed.message, notice);
    engine.answer_probe();
    EXPECT_EQ(engine.reply().message, notice);
    engine.send(PreviewsShownCommand{});
    EXPECT_EQ(engine.reply().message, notice);
    engine.send(RotateCommand{true, listed.photos.back().id});
    EXPECT_EQ(engine.reply().message, std::nullopt);
    engine.send(PreviewsShownCommand{});
    EXPECT_EQ(engine.reply().message, std::nullopt);
}
