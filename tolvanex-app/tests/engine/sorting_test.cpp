/*
 * Tests of sort_selection against a real temporary folder: each test opens a four-file folder into
 * a fresh EngineState, sorts a selection into keep or rejected, and checks the reply, the files on
 * disk, the batches, history, snapshots, decisions, recovery flag and listing. A FaultyFileSystem
 * installed through ScopedFileSystem fails chosen moves, counted from 1 and including rollback
 * moves, with a chosen errno, which drives the rollback and recovery paths. TearDown compares the
 * contents of every file below the temporary folder with before_. Any test that adds, replaces or
 * leaves files on purpose must therefore refresh before_ or put things back first.
 */
#include "engine/sorting.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "engine/open_folder.hpp"
#include "support/faulty_file_system.hpp"
#include "support/fixture_files.hpp"
#include "support/temp_dir.hpp"

using namespace tolvanex;
using tolvanex::testing::FaultyFileSystem;
using tolvanex::testing::file_contents_below;
using tolvanex::testing::TempDir;

namespace {

// A folder with the photos [IMG_1.CR2, IMG_1.JPG] (id 0), [IMG_2.JPG] (id 1) and [IMG_3.PNG]
// (id 2), every file with its own bytes, opened into a fresh engine state. The destructor checks
// that every byte of the fixture is still there, wherever it went.
class SortFixture : public ::testing::Test {
protected:
    // Each file holds its own name as its bytes, so a file that ends up under another name or in
    // another place changes the snapshot TearDown compares.
    void SetUp() override {
        for (const char* name : {"IMG_1.CR2", "IMG_1.JPG", "IMG_2.JPG", "IMG_3.PNG"}) dir_.write(name, name);
        ASSERT_EQ(open_folder(state_, dir_.path()), std::nullopt);
        folder_ = *state_.folder;
        // The raw and JPEG files named IMG_1 form one photo, so three photos get ids 0 to 2 in
        // name order.
        ASSERT_EQ(listed_ids(), (std::vector<PhotoId>{0, 1, 2}));
        // Taken only after the open, so the snapshot is of the exact tree the listing describes.
        before_ = file_contents_below(dir_.path());
    }
    void TearDown() override { EXPECT_EQ(file_contents_below(dir_.path()), before_) << "a file was lost"; }

    // Adds a file to the fixture after the listing was made.
    void add_file(const std::string& name) {
        // The bytes "extra NAME" differ from every fixture file. A name with a folder part, such
        // as keep/IMG_1.JPG, makes that folder exist before the sort.
        dir_.write(name, "extra " + name);
        // Re-snapshotting makes the added file part of what TearDown expects to find.
        before_ = file_contents_below(dir_.path());
    }

    // Ids in listing order, so both removals and reordering show.
    std::vector<PhotoId> listed_ids() const {
        std::vector<PhotoId> ids;
        for (const PhotoGroup& photo : state_.photos) ids.push_back(photo.id);
        return ids;
    }
    fs::path in_folder(const std::string& name) const { return folder_ / name; }
    // The reply expected when a move fails with EIO, the error these tests give FaultyFileSystem
    // when they name none.
    std::string could_not_move(const std::string& name) const {
        return "Could not move " + in_folder(name).string() + ": Input/output error (os error 5)";
    }
    // Nothing that Undo could later act on: no batch, no history entry, no catalogue snapshot and
    // no pending recovery.
    void expect_nothing_recorded() const {
        EXPECT_TRUE(state_.batches.empty());
        EXPECT_TRUE(state_.history.empty());
        EXPECT_TRUE(state_.catalogue.snapshots.empty());
        EXPECT_FALSE(state_.recovery_pending);
    }

    TempDir dir_;
    EngineState state_;
    fs::path folder_;
    std::vector<std::string> before_;
};

}  // namespace

TEST_F(SortFixture, RefusesBadSelectionsBeforeTouchingAnything) {
    // Photo 2 already carries a decision, which makes the last case's selection {0, 2} fail only
    // on that check.
    state_.catalogue.states[2].decision = Decision::kept;
    const struct {
        std::vector<PhotoId> ids;
        bool recovery_pending;
        const char* error;
    } cases[] = {
        {{0}, true, "Use Undo to finish recovering the previous operation first."},
        {{}, false, "Empty or repeated selection"},
        {{0, 1, 0}, false, "Empty or repeated selection"},
        {{0, 7}, false, "Photo no longer available"},
        {{0, 2}, false, "Photo already sorted"},
    };
    // recovery_pending is set per case. The first case's selection {0} is otherwise valid, so its
    // refusal shows that the recovery check comes before every other check.
    for (const auto& c : cases) {
        state_.recovery_pending = c.recovery_pending;
        EXPECT_EQ(sort_selection(state_, c.ids, false), c.error);
        // A refusal must leave the flag exactly as it found it, whether it was set or clear.
        EXPECT_EQ(state_.recovery_pending, c.recovery_pending);
        EXPECT_FALSE(fs::exists(in_folder("keep")));
        EXPECT_EQ(listed_ids(), (std::vector<PhotoId>{0, 1, 2}));
        EXPECT_TRUE(state_.batches.empty());
        EXPECT_TRUE(state_.history.empty());
    }
    // The listing check comes before the decision check.
    state_.recovery_pending = false;
    std::erase_if(state_.photos, [](const PhotoGroup& p) { return p.id == 2; });
    EXPECT_EQ(sort_selection(state_, {2}, false), "Photo no longer available");
}

TEST_F(SortFixture, MovesPhotosUnderFreeNamesAndRecordsThem) {
    add_file("keep/IMG_1.JPG");
    // Selection order is {2, 0}, and the moves follow it: IMG_3 first, then both files of photo 0.
    ASSERT_EQ(sort_selection(state_, {2, 0}, false), std::nullopt);

    // `keep` existed already: used, not recorded. Both files of a photo share the suffix.
    ASSERT_EQ(state_.batches.size(), 1u);
    const MoveBatch& batch = state_.batches[0];
    EXPECT_TRUE(batch.created_folders.empty());
    ASSERT_EQ(batch.moves.size(), 3u);
    // Only IMG_1.JPG was taken in keep, yet the raw file also gets the _1 suffix, so the pair
    // keeps matching stems.
    const std::pair<const char*, const char*> expected[] = {
        {"IMG_3.PNG", "keep/IMG_3.PNG"}, {"IMG_1.CR2", "keep/IMG_1_1.CR2"}, {"IMG_1.JPG", "keep/IMG_1_1.JPG"}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(batch.moves[i].from, in_folder(expected[i].first));
        EXPECT_EQ(batch.moves[i].to, in_folder(expected[i].second));
        EXPECT_FALSE(fs::exists(batch.moves[i].from));
        EXPECT_TRUE(fs::exists(batch.moves[i].to));
    }
    ASSERT_EQ(state_.history.size(), 1u);
    // One history entry covers both the file moves and the catalogue change; its one snapshot
    // holds the decisions before the sort.
    EXPECT_TRUE(state_.history[0].moved);
    EXPECT_TRUE(state_.history[0].catalog);
    ASSERT_EQ(state_.catalogue.snapshots.size(), 1u);
    EXPECT_EQ(state_.catalogue.states[0].decision, Decision::kept);
    EXPECT_EQ(state_.catalogue.states[2].decision, Decision::kept);
    // Sorted photos leave the listing; photo 1 was not selected and stays.
    EXPECT_EQ(listed_ids(), (std::vector<PhotoId>{1}));

    // A reject creates `rejected` and records it for Undo.
    ASSERT_EQ(sort_selection(state_, {1}, true), std::nullopt);
    ASSERT_EQ(state_.batches.size(), 2u);
    EXPECT_EQ(state_.batches[1].created_folders, std::vector<fs::path>{in_folder("rejected")});
    EXPECT_TRUE(fs::exists(in_folder("rejected/IMG_2.JPG")));
    EXPECT_EQ(state_.catalogue.states[1].decision, Decision::rejected);
    EXPECT_EQ(state_.history.size(), 2u);
    EXPECT_TRUE(state_.photos.empty());
    // Photo 1 was sorted and has left the listing, so the availability check refuses it before any
    // file is touched.
    EXPECT_EQ(sort_selection(state_, {1}, false), "Photo no longer available");
}

TEST_F(SortFixture, UsesALinkedFolderButNoOtherEntryNamedKeep) {
    add_file("elsewhere/x.txt");
    // A keep that is a link to a folder is followed, and the photo lands in the folder it points
    // to.
    fs::create_directory_symlink(dir_ / "elsewhere", in_folder("keep"));
    ASSERT_EQ(sort_selection(state_, {1}, false), std::nullopt);
    EXPECT_TRUE(fs::exists(dir_ / "elsewhere/IMG_2.JPG"));
    // The folder was reached, not created, so Undo has nothing to remove.
    EXPECT_TRUE(state_.batches[0].created_folders.empty());

    // Whatever else has the name is said not to be a folder; nothing moves and nothing waits.
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;
    } entries[] = {
        {"a file", [&](const fs::path& at) { add_file(at.filename().string()); }},
        {"a FIFO", [](const fs::path& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }},
        {"a link to a file", [&](const fs::path& at) { fs::create_symlink(in_folder("IMG_3.PNG"), at); }},
        {"a dangling link", [&](const fs::path& at) { fs::create_symlink(dir_ / "missing", at); }},
        {"a link loop", [](const fs::path& at) { fs::create_symlink(at.filename(), at); }},
    };
    // Each kind of entry is tried under both names. before_ is re-taken after the entry is made,
    // so a file made as the entry counts as fixture content.
    for (const auto& entry : entries) {
        for (const bool reject : {true, false}) {
            SCOPED_TRACE(::testing::Message() << entry.name << (reject ? " named rejected" : " named keep"));
            const fs::path folder = in_folder(reject ? "rejected" : "keep");
            fs::remove(folder);
            entry.make(folder);
            before_ = file_contents_below(dir_.path());
            EXPECT_EQ(sort_selection(state_, {0, 2}, reject), folder.string() + " is not a folder");
            // Still only the entry of the first sort: a refused sort records nothing.
            EXPECT_EQ(state_.history.size(), 1u);
            EXPECT_FALSE(state_.recovery_pending);
            EXPECT_EQ(listed_ids(), (std::vector<PhotoId>{0, 2}));
            // symlink_status does not follow the link, so dangling and looping links still count
            // as present.
            EXPECT_TRUE(fs::exists(fs::symlink_status(folder)));  // left as it was
            fs::remove(folder);
        }
    }
    // The keep link from the first sort is restored, and the final snapshot is taken with it in
    // place.
    fs::create_directory_symlink(dir_ / "elsewhere", in_folder("keep"));
    before_ = file_contents_below(dir_.path());
}

// The folder itself was replaced by a file after the listing: its photos are gone like any other,
// and nothing waits for an Undo.
TEST_F(SortFixture, APhotoWhoseFolderIsNoLongerAFolderIsGone) {
    // The folder keeps its files under another name while a plain file takes its path, so every
    // listed file path now passes through a file.
    const fs::path moved = folder_.string() + " moved";
    fs::rename(folder_, moved);
    std::ofstream(folder_) << "a file where the folder was";
    // Photos 1 and 2 are counted in one reply, and photo 0 was not selected, so it stays listed.
    EXPECT_EQ(sort_selection(state_, {1, 2}, false), "2 photos are no longer in the folder");
    expect_nothing_recorded();
    EXPECT_EQ(listed_ids(), (std::vector<PhotoId>{0}));
    fs::remove(folder_);
    // The real folder is put back so that TearDown finds every fixture file at its old path.
    fs::rename(moved, folder_);
}

TEST_F(SortFixture, FirstMoveFailsAndTheNewFolderGoesAgain) {
    // Move 1 is IMG_1.CR2, so nothing has moved yet. The keep folder made for the sort is removed
    // again and no batch remains.
    FaultyFileSystem faulty({1});
    platform::ScopedFileSystem scope(faulty);
    EXPECT_EQ(sort_selection(state_, {0}, false), could_not_move("IMG_1.CR2"));
    EXPECT_FALSE(fs::exists(in_folder("keep")));
    expect_nothing_recorded();
    EXPECT_EQ(state_.catalogue.states[0].decision, Decision::unsorted);
    EXPECT_EQ(listed_ids(), (std::vector<PhotoId>{0, 1, 2}));
}

TEST_F(SortFixture, SecondMoveFailsAndIsRolledBack) {
    // Move 2, the JPEG, fails. Move 3 is the raw file going back, which succeeds, so the photo is
    // whole again and rejected is removed.
    FaultyFileSystem faulty({2});
    platform::ScopedFileSystem scope(faulty);
    EXPECT_EQ(sort_selection(state_, {0}, true), could_not_move("IMG_1.JPG"));
    EXPECT_EQ(faulty.moves(), 3);
    EXPECT_TRUE(fs::exists(in_folder("IMG_1.CR2")));
    EXPECT_TRUE(fs::exists(in_folder("IMG_1.JPG")));
    EXPECT_FALSE(fs::exists(in_folder("rejected")));
    expect_nothing_recorded();
    EXPECT_EQ(listed_ids(), (std::vector<PhotoId>{0, 1, 2}));
}

TEST_F(SortFixture, ANameTakenAfterTheChoiceIsNeverReplaced) {
    FaultyFileSystem faulty({});
    // The hook runs before each move with its number. At move 2 a file takes the JPEG's chosen
    // name after the name was picked as free.
    faulty.before_move = [&](int move, const fs::path&) {
        if (move == 2) add_file("keep/IMG_1.JPG");
    };
    platform::ScopedFileSystem scope(faulty);
    EXPECT_EQ(sort_selection(state_, {0}, false),
              "Could not move " + in_folder("IMG_1.JPG").string() + ": File exists (os error 17)");
    EXPECT_TRUE(fs::exists(in_folder("IMG_1.CR2")));
    EXPECT_TRUE(fs::exists(in_folder("IMG_1.JPG")));
    EXPECT_EQ(fs::file_size(in_folder("keep/IMG_1.JPG")), std::string("extra keep/IMG_1.JPG").size());
    expect_nothing_recorded();
}

TEST_F(SortFixture, FailedRollbackLeavesRecoveryPending) {
    // Move 3, the raw file's rollback, fails too. The sort stays half done and is recorded so that
    // Undo can retry it.
    FaultyFileSystem faulty({2, 3});
    platform::ScopedFileSystem scope(faulty);
    EXPECT_EQ(sort_selection(state_, {0}, false),
              could_not_move("IMG_1.JPG") + ". Recovery pending for " + in_folder("keep/IMG_1.CR2").string() +
                  ": Input/output error (os error 5). Use Undo to retry.");
    EXPECT_TRUE(state_.recovery_pending);
    ASSERT_EQ(state_.batches.size(), 1u);
    // The batch holds only the move that actually happened, plus the keep folder created for it.
    ASSERT_EQ(state_.batches[0].moves.size(), 1u);
    EXPECT_EQ(state_.batches[0].moves[0].from, in_folder("IMG_1.CR2"));
    EXPECT_EQ(state_.batches[0].moves[0].to, in_folder("keep/IMG_1.CR2"));
    EXPECT_EQ(state_.batches[0].created_folders, std::vector<fs::path>{in_folder("keep")});
    ASSERT_EQ(state_.history.size(), 1u);
    EXPECT_TRUE(state_.history[0].moved);
    // catalog is false and there is no snapshot: the decision was never changed, since the photo
    // never reached keep whole.
    EXPECT_FALSE(state_.history[0].catalog);
    EXPECT_TRUE(state_.catalogue.snapshots.empty());
    EXPECT_EQ(state_.catalogue.states[0].decision, Decision::unsorted);
    EXPECT_EQ(listed_ids(), (std::vector<PhotoId>{0, 1, 2}));

    // The refusal comes before any move, which is why the move count stays at 3.
    EXPECT_EQ(sort_selection(state_, {1}, false), "Use Undo to finish recovering the previous operation first.");
    EXPECT_EQ(faulty.moves(), 3);
    EXPECT_EQ(state_.history.size(), 1u);
}

// A file that no retry could move back says so; Undo later leaves it there or brings it back.
TEST_F(SortFixture, ARollbackThatNoRetryCouldDoSaysWhereTheFileStays) {
    // EXDEV is given to both failures, so neither the move nor its rollback could succeed on a
    // retry, and the reply says where the raw file stays.
    FaultyFileSystem faulty({2, 3}, EXDEV);
    platform::ScopedFileSystem scope(faulty);
    const std::string cross_device = ": Invalid cross-device link (os error 18)";
    EXPECT_EQ(sort_selection(state_, {0}, false), "Could not move " + in_folder("IMG_1.JPG").string() + cross_device +
                                                      ". " + in_folder("keep/IMG_1.CR2").string() + " cannot go back" +
                                                      cross_device + "; it stays there.");
    EXPECT_TRUE(state_.recovery_pending);
    ASSERT_EQ(state_.batches.size(), 1u);
    EXPECT_EQ(state_.batches[0].moves.size(), 1u);
    EXPECT_TRUE(fs::exists(in_folder("keep/IMG_1.CR2")));
    // The file is put back by hand and keep removed so that TearDown sees the original tree.
    fs::rename(in_folder("keep/IMG_1.CR2"), in_folder("IMG_1.CR2"));
    fs::remove(in_folder("keep"));
}

TEST_F(SortFixture, FailureOfALaterPhotoKeepsTheEarlierOnesRecorded) {
    FaultyFileSystem faulty({2});
    platform::ScopedFileSystem scope(faulty);
    // Moves follow the selection order {1, 2, 0}: IMG_2 moves, IMG_3 fails as move 2, and photo 0
    // is never tried.
    EXPECT_EQ(sort_selection(state_, {1, 2, 0}, false), could_not_move("IMG_3.PNG"));
    EXPECT_TRUE(fs::exists(in_folder("keep/IMG_2.JPG")));
    EXPECT_TRUE(fs::exists(in_folder("IMG_3.PNG")));
    EXPECT_TRUE(fs::exists(in_folder("IMG_1.CR2")));  // never tried
    ASSERT_EQ(state_.batches.size(), 1u);
    EXPECT_EQ(state_.batches[0].moves.size(), 1u);
    EXPECT_EQ(state_.batches[0].created_folders, std::vector<fs::path>{in_folder("keep")});
    ASSERT_EQ(state_.history.size(), 1u);
    EXPECT_TRUE(state_.history[0].catalog);
    // The photo that did move is recorded as kept with its own batch and catalogue entry; the one
    // that failed stays unsorted and listed.
    EXPECT_EQ(state_.catalogue.states[1].decision, Decision::kept);
    EXPECT_EQ(state_.catalogue.states[2].decision, Decision::unsorted);
    EXPECT_EQ(listed_ids(), (std::vector<PhotoId>{0, 2}));
    EXPECT_TRUE(state_.recovery_pending);
}

// Only regular files are listed, and only regular files move: a photo replaced after the listing
// by a folder, a link or a FIFO of the same name is gone, and that entry stays where it is.
TEST_F(SortFixture, AnEntryThatTookAPhotosNameIsNeverMovedAsThePhoto) {
    const struct {
        const char* what;
        void (*make)(const fs::path& at, const fs::path& folder);
    } cases[] = {
        {"folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }},
        {"link", [](const fs::path& at, const fs::path& folder) { fs::create_symlink(folder / "IMG_3.PNG", at); }},
        {"fifo", [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // IMG_2.JPG is the only file of photo 1, and IMG_1.JPG is the second file of photo 0; both
        // are moved aside and replaced by the case's entry.
        for (const char* name : {"IMG_2.JPG", "IMG_1.JPG"}) {
            fs::rename(in_folder(name), in_folder("away " + std::string(name)));
            c.make(in_folder(name), folder_);
        }
        // Re-taken so the moved-aside originals and the new entries are what TearDown expects.
        before_ = file_contents_below(dir_.path());

        // A photo of one file: nothing moves.
        EXPECT_EQ(sort_selection(state_, {1}, false), in_folder("IMG_2.JPG").string() + " is no longer in the folder");
        expect_nothing_recorded();
        EXPECT_FALSE(fs::exists(in_folder("keep")));
        // A photo of two files: only the raw file moves.
        EXPECT_EQ(sort_selection(state_, {0}, false), std::nullopt);
        // symlink_status keeps a link from passing for the regular file it points to.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(in_folder("keep/IMG_1.CR2"))));
        EXPECT_FALSE(fs::exists(fs::symlink_status(in_folder("keep/IMG_1.JPG"))));
        for (const char* name : {"IMG_2.JPG", "IMG_1.JPG"}) {
            EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(in_folder(name))));
            fs::remove(in_folder(name));
            fs::rename(in_folder("away " + std::string(name)), in_folder(name));
        }
        // The raw file moved by the successful sort is put back by hand, keep is removed and the
        // folder reopened into a fresh state, so the next case starts from three unsorted photos.
        fs::rename(in_folder("keep/IMG_1.CR2"), in_folder("IMG_1.CR2"));
        fs::remove(in_folder("keep"));
        state_ = EngineState{};
        ASSERT_EQ(open_folder(state_, dir_.path()), std::nullopt);
        before_ = file_contents_below(dir_.path());
    }
}
