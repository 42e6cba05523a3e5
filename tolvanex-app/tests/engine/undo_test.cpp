#include "engine/undo.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/file_identity.hpp"
#include "engine/moves.hpp"
#include "engine/open_folder.hpp"
#include "engine/probe_memo.hpp"
#include "engine/sorting.hpp"
#include "platform/os_error.hpp"
#include "support/fake_prober.hpp"
#include "support/faulty_file_system.hpp"
#include "support/fixture_files.hpp"
#include "support/other_file_system.hpp"
#include "support/temp_dir.hpp"

using namespace tolvanex;
using tolvanex::testing::FaultyFileSystem;
using tolvanex::testing::file_contents_below;
using tolvanex::testing::name_time_prober;
using tolvanex::testing::OtherFileSystemDir;
using tolvanex::testing::TempDir;

namespace {

// A folder with [10.CR2, 10.JPG] (id 0), [8.jpg] (id 1) and [9.png] (id 2), opened into a fresh
// state; in capture-time order after a rescan: 8.jpg, 9.png, 10.CR2. Every file has its own
// bytes, and at the end every byte of the fixture is still there, wherever it went.
class UndoFixture : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"10.CR2", "10.JPG", "8.jpg", "9.png"}) dir_.write(std::string("x/") + name, name);
        ASSERT_EQ(open_folder(state_, dir_ / "x"), std::nullopt);
        folder_ = *state_.folder;
        ASSERT_EQ(listed_ids(), (std::vector<PhotoId>{0, 1, 2}));
        before_ = file_contents_below(dir_.path());
    }
    void TearDown() override { EXPECT_EQ(file_contents_below(dir_.path()), before_) << "a file was lost"; }

    std::vector<PhotoId> listed_ids() const {
        std::vector<PhotoId> ids;
        for (const PhotoGroup& photo : state_.photos) ids.push_back(photo.id);
        return ids;
    }
    std::uint8_t rotation(PhotoId id) const { return state_.catalogue.states.at(id).rotation; }
    Decision decision(PhotoId id) const { return state_.catalogue.states.at(id).decision; }
    std::optional<std::string> undo() { return undo_last(state_, name_time_prober()).message; }

    // Another window or a file manager takes the file away after the listing was made.
    void take_away(const std::string& name) {
        fs::remove(folder_ / name);
        before_ = file_contents_below(dir_.path());
    }
    // Every file below the folder, by its path inside it, sorted.
    std::vector<std::string> tree() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(folder_)) {
            std::error_code loop;  // a link loop is no file
            if (entry.is_regular_file(loop)) names.push_back(entry.path().lexically_relative(folder_).string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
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

TEST_F(UndoFixture, FourQuarterTurnsAreUndoneOneByOneInReverse) {
    for (int turn = 0; turn < 4; ++turn) ASSERT_EQ(rotate_photo(state_, 1, true), std::nullopt);
    EXPECT_EQ(rotation(1), 0);
    EXPECT_EQ(state_.history.size(), 4u);
    for (const std::uint8_t expected : {3, 2, 1, 0}) {
        ASSERT_EQ(undo(), std::nullopt);
        EXPECT_EQ(rotation(1), expected);
    }
    EXPECT_EQ(undo(), "Nothing to undo");
    ASSERT_EQ(rotate_photo(state_, 2, false), std::nullopt);
    EXPECT_EQ(rotation(2), 3);
}

TEST_F(UndoFixture, RotationRefusals) {
    state_.catalogue.states.erase(2);
    const struct {
        PhotoId id;
        bool recovery_pending;
        const char* error;
    } cases[] = {
        {0, true, "Finish recovery with Undo first."},
        {7, false, "Photo no longer available"},
        {2, false, "Photo is unavailable"},
    };
    for (const auto& c : cases) {
        state_.recovery_pending = c.recovery_pending;
        EXPECT_EQ(rotate_photo(state_, c.id, true), c.error);
        EXPECT_TRUE(state_.history.empty());
        EXPECT_TRUE(state_.catalogue.snapshots.empty());
        EXPECT_EQ(rotation(0), 0);
    }
}

TEST_F(UndoFixture, UndoOfASortBringsThePhotosBackUnderTheirIdsInCaptureTimeOrder) {
    ASSERT_EQ(rotate_photo(state_, 0, true), std::nullopt);
    ASSERT_EQ(sort_selection(state_, {0, 2}, true), std::nullopt);
    EXPECT_EQ(listed_ids(), (std::vector<PhotoId>{1}));
    ASSERT_EQ(undo(), std::nullopt);
    EXPECT_EQ(listed_ids(), (std::vector<PhotoId>{1, 2, 0}));
    EXPECT_EQ(state_.photos[2].files, (std::vector<fs::path>{folder_ / "10.CR2", folder_ / "10.JPG"}));
    EXPECT_EQ(decision(0), Decision::unsorted);
    EXPECT_EQ(decision(2), Decision::unsorted);
    EXPECT_EQ(rotation(0), 1);  // the rotation before the sort stays
    EXPECT_FALSE(fs::exists(folder_ / "rejected"));
    EXPECT_TRUE(state_.batches.empty());
    EXPECT_EQ(state_.history.size(), 1u);
}

TEST_F(UndoFixture, ACreatedFolderGoesAgainUnlessSomethingElseWasPutInIt) {
    for (const bool other_file : {false, true}) {
        ASSERT_EQ(sort_selection(state_, {1}, false), std::nullopt);
        if (other_file) dir_.write("x/keep/mine.txt", "mine");
        before_ = file_contents_below(dir_.path());
        ASSERT_EQ(undo(), std::nullopt);
        EXPECT_EQ(fs::exists(folder_ / "keep"), other_file);
        EXPECT_TRUE(fs::exists(folder_ / "8.jpg"));
    }
}

TEST_F(UndoFixture, AFileInTheWayStopsTheUndoUntilItsPlaceIsFree) {
    ASSERT_EQ(sort_selection(state_, {0, 1}, false), std::nullopt);
    dir_.write("x/10.JPG", "in the way");
    before_ = file_contents_below(dir_.path());

    // The moves are undone newest first: 8.jpg goes back, 10.JPG cannot.
    EXPECT_EQ(undo(), "Cannot restore " + (folder_ / "10.JPG").string() +
                          ": File exists (os error 17). Resolve the conflict and retry Undo.");
    EXPECT_TRUE(state_.recovery_pending);
    EXPECT_TRUE(fs::exists(folder_ / "8.jpg"));
    ASSERT_EQ(state_.batches.size(), 1u);
    EXPECT_EQ(state_.batches[0].moves.size(), 2u);  // the failed move and the one before it
    EXPECT_EQ(state_.history.size(), 1u);
    EXPECT_EQ(decision(0), Decision::kept);
    EXPECT_EQ(decision(1), Decision::kept);
    EXPECT_EQ(listed_ids(), (std::vector<PhotoId>{2}));

    // While recovering, sorting and rotating are refused.
    EXPECT_EQ(sort_selection(state_, {2}, true), "Use Undo to finish recovering the previous operation first.");
    EXPECT_EQ(rotate_photo(state_, 2, true), "Finish recovery with Undo first.");

    fs::rename(folder_ / "10.JPG", dir_ / "moved aside.JPG");
    ASSERT_EQ(undo(), std::nullopt);
    EXPECT_FALSE(state_.recovery_pending);
    EXPECT_TRUE(state_.batches.empty());
    EXPECT_TRUE(state_.history.empty());
    EXPECT_EQ(decision(0), Decision::unsorted);
    EXPECT_EQ(decision(1), Decision::unsorted);
    EXPECT_EQ(listed_ids(), (std::vector<PhotoId>{1, 2, 0}));
    EXPECT_FALSE(fs::exists(folder_ / "keep"));
}

TEST_F(UndoFixture, AFilePutBackByHandCountsAsUndoneAndNothingIsTouched) {
    ASSERT_EQ(sort_selection(state_, {0, 1}, false), std::nullopt);
    // The user moves 10.JPG back by hand; 10.CR2 and 8.jpg are still in keep.
    fs::rename(folder_ / "keep" / "10.JPG", folder_ / "10.JPG");

    ASSERT_EQ(undo(), std::nullopt);
    EXPECT_FALSE(state_.recovery_pending);
    EXPECT_TRUE(state_.batches.empty());
    EXPECT_TRUE(state_.history.empty());
    EXPECT_EQ(decision(0), Decision::unsorted);
    EXPECT_EQ(listed_ids(), (std::vector<PhotoId>{1, 2, 0}));
    EXPECT_FALSE(fs::exists(folder_ / "keep"));
    EXPECT_TRUE(fs::exists(folder_ / "10.JPG"));
    // Sorting works again.
    EXPECT_EQ(sort_selection(state_, {2}, true), std::nullopt);
}

// The user looks through keep and deletes a file there, or another program takes it: no retry
// could bring it back, so the Undo leaves it out and restores the rest instead of waiting for it.
TEST_F(UndoFixture, FilesGoneFromWhereTheSortPutThemAreLeftOutAndTheRestIsUndone) {
    const struct {
        bool reject;
        std::vector<std::string> gone;
        bool folder_in_place;  // a folder of the same name took the file's place
        std::string message;
    } cases[] = {
        {false, {"8.jpg"}, false, (folder_ / "keep" / "8.jpg").string() + " is no longer there"},
        {true, {"8.jpg", "10.CR2"}, false, "2 files are no longer in rejected"},
        {false, {"10.JPG"}, true, (folder_ / "keep" / "10.JPG").string() + " is no longer there"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        ASSERT_EQ(sort_selection(state_, {0, 1, 2}, c.reject), std::nullopt);
        const fs::path sorted = folder_ / (c.reject ? "rejected" : "keep");
        for (const std::string& name : c.gone) {
            fs::rename(sorted / name, dir_ / ("away " + name));
            if (c.folder_in_place) fs::create_directory(sorted / name);
        }
        before_ = file_contents_below(dir_.path());

        EXPECT_EQ(undo(), c.message);
        EXPECT_FALSE(state_.recovery_pending);
        EXPECT_TRUE(state_.history.empty());
        EXPECT_TRUE(state_.batches.empty());
        for (const PhotoId id : {0, 1, 2}) EXPECT_EQ(decision(id), Decision::unsorted) << id;
        std::vector<std::string> back;
        for (const char* name : {"10.CR2", "10.JPG", "8.jpg", "9.png"}) {
            if (std::ranges::find(c.gone, name) == c.gone.end()) back.push_back(name);
        }
        EXPECT_EQ(tree(), back);
        // Nothing waits for a recovery: rotating, sorting and undoing go on.
        EXPECT_EQ(rotate_photo(state_, 2, true), std::nullopt);
        EXPECT_EQ(sort_selection(state_, {2}, false), std::nullopt);
        EXPECT_EQ(undo(), std::nullopt);
        EXPECT_EQ(undo(), std::nullopt);

        for (const std::string& name : c.gone) {
            if (c.folder_in_place) fs::remove(sorted / name);
            fs::rename(dir_ / ("away " + name), folder_ / name);
        }
        fs::remove(sorted);
        ASSERT_EQ(open_folder(state_, folder_), std::nullopt);
        before_ = file_contents_below(dir_.path());
    }
}

namespace {

// What the user made of `keep` (or `rejected`) after sorting into it.
enum class Keep {
    file,            // moved away, a file named keep in its place
    link_to_file,    // moved away, a link to a file in its place
    link_elsewhere,  // moved to another file system (copied and removed, as `mv` does) and linked
    link_loop,       // moved away, a link to itself in its place
    longer_loop,     // moved away, a link to a link that leads back to it
};

}  // namespace

// No retry of Undo could change what it finds in such a folder: each Undo leaves those files out,
// says why and where they are, restores the rest and ends; nothing waits for a recovery, neither
// here nor in another folder. At depth 1 the sort is the newest entry; deeper, the newest and the
// oldest of that many, with quarter turns between them.
TEST_F(UndoFixture, AKeepThatCannotGiveItsFilesBackNeverBlocksUndoOrSorting) {
    const OtherFileSystemDir other(dir_.path());
    const struct {
        Keep keep;
        int depth;
        const char* folder = "keep";
    } cases[] = {
        {Keep::file, 1},
        {Keep::file, 3},
        {Keep::link_to_file, 1},
        {Keep::link_to_file, 3},
        {Keep::link_elsewhere, 1},
        {Keep::link_elsewhere, 3},
        {Keep::link_loop, 1},
        {Keep::link_loop, 2},
        {Keep::link_loop, 3},
        {Keep::link_loop, 4},
        {Keep::link_loop, 1, "rejected"},
        {Keep::link_loop, 2, "rejected"},
        {Keep::link_loop, 3, "rejected"},
        {Keep::link_loop, 4, "rejected"},
        {Keep::longer_loop, 1},
        {Keep::longer_loop, 2},
        {Keep::longer_loop, 3},
        {Keep::longer_loop, 4},
        {Keep::longer_loop, 1, "rejected"},
        {Keep::longer_loop, 2, "rejected"},
        {Keep::longer_loop, 3, "rejected"},
        {Keep::longer_loop, 4, "rejected"},
    };
    dir_.write("y/1.jpg", "y1");
    const fs::path y = fs::canonical(dir_ / "y");
    const fs::path moved_away = dir_ / "moved away";
    bool skipped = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "keep " << static_cast<int>(c.keep) << ", depth " << c.depth << ", "
                                          << c.folder);
        if (c.keep == Keep::link_elsewhere && !other.available()) {
            skipped = true;
            continue;
        }
        const bool reject = std::string(c.folder) == "rejected";
        const fs::path sorted = folder_ / c.folder;
        // What each Undo says, newest entry first: the sort of the pair and 8.jpg, or of 8.jpg
        // first and the pair at the end.
        std::vector<std::optional<std::string>> replies;
        const auto stay = [&](const std::string& error, int files) -> std::string {
            if (files == 1) {
                return "Cannot restore " + (folder_ / "8.jpg").string() + ": " + error + ". It stays at " +
                       (sorted / "8.jpg").string() + ".";
            }
            return "Cannot restore " + std::to_string(files) + " files: " + error + ". They stay in " +
                   sorted.string() + ".";
        };
        const auto replies_of = [&](const std::string& newest, const std::string& oldest, const std::string& all) {
            if (c.depth == 1) return replies.push_back(all);
            replies.push_back(newest);
            for (int i = 2; i < c.depth; ++i) replies.push_back(std::nullopt);
            replies.push_back(oldest);
        };
        const std::string not_a_folder = sorted.string() + " is no longer a folder";
        const std::string cross_device = platform::os_error_text(EXDEV);
        // Nothing can be reached through a loop: it is no place where files stay.
        if (c.keep == Keep::link_elsewhere) {
            replies_of(stay(cross_device, 2), stay(cross_device, 1), stay(cross_device, 3));
        } else {
            replies_of(not_a_folder, not_a_folder, not_a_folder);
        }

        if (c.depth == 1) {
            ASSERT_EQ(sort_selection(state_, {0, 1}, reject), std::nullopt);
        } else {
            ASSERT_EQ(sort_selection(state_, {1}, reject), std::nullopt);
            for (int i = 2; i < c.depth; ++i) ASSERT_EQ(rotate_photo(state_, 2, true), std::nullopt);
            ASSERT_EQ(sort_selection(state_, {0}, reject), std::nullopt);
        }
        ASSERT_EQ(state_.history.size(), static_cast<std::size_t>(c.depth));
        const fs::path elsewhere = other.available() ? other / "keep" : fs::path();
        switch (c.keep) {
        case Keep::file:
            fs::rename(sorted, moved_away);
            dir_.write(std::string("x/") + c.folder, "a file named keep");
            break;
        case Keep::link_to_file:
            fs::rename(sorted, moved_away);
            fs::create_symlink(dir_.write("a file", "a file"), sorted);
            break;
        case Keep::link_elsewhere:
            fs::copy(sorted, elsewhere, fs::copy_options::recursive);
            fs::remove_all(sorted);
            fs::create_directory_symlink(elsewhere, sorted);
            break;
        case Keep::link_loop:
            fs::rename(sorted, moved_away);
            fs::create_symlink(c.folder, sorted);
            break;
        case Keep::longer_loop:
            fs::rename(sorted, moved_away);
            fs::create_symlink("loop", sorted);
            fs::create_symlink(c.folder, folder_ / "loop");
            break;
        }
        before_ = file_contents_below(dir_.path());
        const auto elsewhere_before = c.keep == Keep::link_elsewhere ? file_contents_below(elsewhere) : before_;

        for (std::size_t i = 0; i < replies.size(); ++i) {
            EXPECT_EQ(undo(), replies[i]) << "Undo " << i + 1;
            EXPECT_FALSE(state_.recovery_pending);
            EXPECT_EQ(state_.history.size(), replies.size() - i - 1);
        }
        EXPECT_TRUE(state_.batches.empty());
        for (const PhotoId id : {0, 1, 2}) EXPECT_EQ(decision(id), Decision::unsorted) << id;
        EXPECT_EQ(rotation(2), 0);
        // Only the photo that was never sorted is listed; the sorted files stayed where they were.
        EXPECT_EQ(listed_ids(), (std::vector<PhotoId>{2}));
        if (c.keep == Keep::link_elsewhere) {
            EXPECT_EQ(tree(), (std::vector<std::string>{"9.png"}));
            EXPECT_EQ(file_contents_below(elsewhere), elsewhere_before);
        } else if (c.keep == Keep::file || c.keep == Keep::link_to_file) {
            EXPECT_EQ(tree(), (std::vector<std::string>{"9.png", c.folder}));
        } else {
            EXPECT_EQ(tree(), (std::vector<std::string>{"9.png"}));
        }

        // Rotating, sorting into the other folder and undoing go on here; a sort into this one
        // says what is wrong and moves nothing. A sort and an Undo in another folder go on too.
        EXPECT_EQ(rotate_photo(state_, 2, true), std::nullopt);
        if (c.keep != Keep::link_elsewhere) {
            EXPECT_EQ(sort_selection(state_, {2}, reject), sorted.string() + " is not a folder");
        }
        EXPECT_EQ(sort_selection(state_, {2}, !reject), std::nullopt);
        EXPECT_EQ(undo(), std::nullopt);
        EXPECT_EQ(undo(), std::nullopt);
        ASSERT_EQ(open_folder(state_, y), std::nullopt);
        ASSERT_EQ(listed_ids(), (std::vector<PhotoId>{3}));
        EXPECT_EQ(sort_selection(state_, {3}, reject), std::nullopt);
        EXPECT_TRUE(fs::is_regular_file(y / c.folder / "1.jpg"));
        EXPECT_EQ(undo(), std::nullopt);
        EXPECT_TRUE(fs::is_regular_file(y / "1.jpg"));
        EXPECT_FALSE(fs::exists(y / c.folder));
        EXPECT_TRUE(state_.history.empty());

        // The user puts everything back, for the next row.
        const fs::path from = c.keep == Keep::link_elsewhere ? elsewhere : moved_away;
        fs::remove(sorted);
        fs::remove(folder_ / "loop");
        for (const auto& entry : fs::directory_iterator(from)) {
            fs::copy_file(entry.path(), folder_ / entry.path().filename());
            fs::remove(entry.path());
        }
        fs::remove(from);
        fs::remove(dir_ / "a file");
        ASSERT_EQ(open_folder(state_, folder_), std::nullopt);
        ASSERT_EQ(listed_ids(), (std::vector<PhotoId>{0, 1, 2}));
        before_ = file_contents_below(dir_.path());
    }
    if (skipped) GTEST_SKIP() << "keep on another file system not tried: " << other.why_not();
}

// A move back that fails in a way no retry can change leaves that file where it is, says why and
// where, and the Undo ends; any other failure stays a recovery that the next Undo finishes.
TEST_F(UndoFixture, AFileThatNoRetryCouldMoveBackStaysWhereItIsAndTheUndoEnds) {
    const struct {
        int code;
        bool final;
    } cases[] = {{EXDEV, true},  {EROFS, true},  {ENOTDIR, true}, {ELOOP, true},   {ENAMETOOLONG, true},
                 {ENOENT, true}, {EIO, false},   {EACCES, false}, {EPERM, false},  {EBUSY, false},
                 {ENOSPC, false}, {EEXIST, false}};
    for (const auto& c : cases) {
        const std::string error = platform::os_error_text(c.code);
        SCOPED_TRACE(error);
        ASSERT_EQ(sort_selection(state_, {0, 1}, false), std::nullopt);
        {
            FaultyFileSystem faulty({1}, c.code);  // 8.jpg, the newest move, goes back first
            platform::ScopedFileSystem scope(faulty);
            const std::string restore = "Cannot restore " + (folder_ / "8.jpg").string() + ": " + error + ". ";
            EXPECT_EQ(undo(), restore + (c.final ? "It stays at " + (folder_ / "keep" / "8.jpg").string() + "."
                                                 : std::string("Resolve the conflict and retry Undo.")));
            EXPECT_EQ(faulty.moves(), c.final ? 3 : 1);
        }
        EXPECT_EQ(state_.recovery_pending, !c.final);
        EXPECT_EQ(state_.history.size(), c.final ? 0u : 1u);
        if (!c.final) {
            EXPECT_EQ(sort_selection(state_, {2}, false), "Use Undo to finish recovering the previous operation first.");
            ASSERT_EQ(undo(), std::nullopt);
            EXPECT_EQ(tree(), (std::vector<std::string>{"10.CR2", "10.JPG", "8.jpg", "9.png"}));
            continue;
        }
        EXPECT_EQ(tree(), (std::vector<std::string>{"10.CR2", "10.JPG", "9.png", "keep/8.jpg"}));
        EXPECT_EQ(decision(1), Decision::unsorted);
        EXPECT_EQ(listed_ids(), (std::vector<PhotoId>{2, 0}));
        EXPECT_EQ(sort_selection(state_, {2}, false), std::nullopt);
        EXPECT_EQ(undo(), std::nullopt);
        fs::rename(folder_ / "keep" / "8.jpg", folder_ / "8.jpg");
        fs::remove(folder_ / "keep");
        ASSERT_EQ(open_folder(state_, folder_), std::nullopt);
    }
}

// The raw file of a pair cannot come back yet, after its JPEG did: the JPEG goes where the sort
// put it again, so that the photo is whole there while the recovery waits (a person may close the
// program before retrying), and the retry after the fix brings the pair back whole.
TEST_F(UndoFixture, APairWaitsWholeForTheRetryWhenItsSecondFileCannotComeBackYet) {
    const fs::path keep = folder_ / "keep";
    const std::vector<std::string> waiting = {"8.jpg", "9.png", "keep/10.CR2", "keep/10.JPG"};
    // Undo moves the JPEG back first (move 1), then the raw file (2); the JPEG goes again (3).
    const auto rows = [&] {
        std::vector<std::pair<int, std::set<int>>> rows;
        for (const int code : {EEXIST, ENOTEMPTY, EACCES, EPERM, EBUSY, ETXTBSY, ENOSPC, EDQUOT, EMLINK, EIO, EINTR,
                               EAGAIN, ENOMEM, EMFILE, ENFILE, ETIMEDOUT}) {
            rows.emplace_back(code, std::set<int>{2});
        }
        rows.emplace_back(ENOSPC, std::set<int>{2, 3});  // and the JPEG cannot go there again either
        return rows;
    }();
    for (const auto& [code, failing] : rows) {
        ASSERT_TRUE(retry_can_help(code));
        const std::string error = platform::os_error_text(code);
        SCOPED_TRACE(error + (failing.size() > 1 ? ", the JPEG stays back" : ""));
        ASSERT_EQ(sort_selection(state_, {0}, false), std::nullopt);
        {
            FaultyFileSystem faulty(failing, code);
            platform::ScopedFileSystem scope(faulty);
            const std::string retry = "Cannot restore " + (folder_ / "10.CR2").string() + ": " + error +
                                      ". Resolve the conflict and retry Undo.";
            EXPECT_EQ(undo(), failing.size() == 1 ? retry
                                                  : "A photo is split: " + (folder_ / "10.JPG").string() + " is back, " +
                                                        (keep / "10.CR2").string() + " stays where the sort put it.\n" +
                                                        retry);
            EXPECT_EQ(faulty.moves(), 3);
        }
        const std::vector<std::string> split = {"10.JPG", "8.jpg", "9.png", "keep/10.CR2"};
        EXPECT_EQ(tree(), failing.size() == 1 ? waiting : split);
        EXPECT_TRUE(state_.recovery_pending);
        EXPECT_EQ(decision(0), Decision::kept);
        EXPECT_EQ(listed_ids(), (std::vector<PhotoId>{1, 2}));

        ASSERT_EQ(undo(), std::nullopt);
        EXPECT_EQ(tree(), (std::vector<std::string>{"10.CR2", "10.JPG", "8.jpg", "9.png"}));
        EXPECT_FALSE(state_.recovery_pending);
        EXPECT_EQ(decision(0), Decision::unsorted);
        EXPECT_TRUE(state_.history.empty());
    }
}

// The same with a real file that cannot be moved: the raw file in keep is a mount point (bound
// onto itself), which no rename can take away until it is unmounted.
TEST_F(UndoFixture, APairWaitsWholeWhileItsRawFileIsAMountPoint) {
    ASSERT_EQ(sort_selection(state_, {0}, false), std::nullopt);
    const fs::path raw = folder_ / "keep" / "10.CR2";
    if (::mount(raw.c_str(), raw.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        const int code = errno;
        ASSERT_EQ(undo(), std::nullopt);
        GTEST_SKIP() << "a file cannot be bind-mounted here: " << platform::os_error_text(code);
    }
    struct Unmount {
        const fs::path& path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{raw};
    EXPECT_EQ(undo(), "Cannot restore " + (folder_ / "10.CR2").string() + ": " + platform::os_error_text(EBUSY) +
                          ". Resolve the conflict and retry Undo.");
    EXPECT_EQ(tree(), (std::vector<std::string>{"8.jpg", "9.png", "keep/10.CR2", "keep/10.JPG"}));
    EXPECT_TRUE(state_.recovery_pending);
    ASSERT_EQ(::umount2(raw.c_str(), 0), 0);
    ASSERT_EQ(undo(), std::nullopt);
    EXPECT_EQ(tree(), (std::vector<std::string>{"10.CR2", "10.JPG", "8.jpg", "9.png"}));
}

// A file took the place of a kept one, and the person freed the wrong name: the file at the old
// place is not the kept one put back (not its size, not its last-write time). The Undo says the
// kept one is gone and leaves the other file alone.
TEST_F(UndoFixture, AFileInTheWayIsNeverTakenForTheKeptFileWhenThatOneIsGone) {
    const struct {
        const char* name;
        std::string in_the_way;
        bool whole_keep;  // keep moved away, else only the kept file
    } cases[] = {
        {"the kept file moved away", "in the way", false},
        {"keep moved away", "in the way", true},
        {"of the same size", "abcde", false},
    };
    const fs::path kept = folder_ / "keep" / "8.jpg";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(sort_selection(state_, {1}, false), std::nullopt);
        // Written a minute after the kept one, as file systems stamp times coarsely.
        const fs::path in_the_way = dir_.write("x/8.jpg", c.in_the_way);
        fs::last_write_time(in_the_way, fs::last_write_time(kept) + std::chrono::minutes(1));
        before_ = file_contents_below(dir_.path());
        EXPECT_EQ(undo(), "Cannot restore " + (folder_ / "8.jpg").string() +
                              ": File exists (os error 17). Resolve the conflict and retry Undo.");
        fs::rename(c.whole_keep ? kept.parent_path() : kept, dir_ / "away");

        EXPECT_EQ(undo(), kept.string() + " is no longer there");
        EXPECT_FALSE(state_.recovery_pending);
        EXPECT_TRUE(state_.history.empty());
        EXPECT_EQ(decision(1), Decision::unsorted);
        EXPECT_EQ(tolvanex::testing::read_file(folder_ / "8.jpg"), c.in_the_way);

        fs::remove(folder_ / "8.jpg");
        fs::remove(folder_ / "keep");
        fs::rename(c.whole_keep ? dir_ / "away" / "8.jpg" : dir_ / "away", folder_ / "8.jpg");
        fs::remove(dir_ / "away");
        ASSERT_EQ(open_folder(state_, folder_), std::nullopt);
        before_ = file_contents_below(dir_.path());
    }
}

// A file of a raw+JPEG pair that no retry could move back keeps the other one with it, where the
// sort put them; should that one fail to go there again, or had the person put it back by hand,
// the reply says where each part is.
TEST_F(UndoFixture, APairStaysWholeWhenOneOfItsFilesCannotComeBack) {
    const fs::path cr2 = folder_ / "10.CR2";
    const fs::path jpg = folder_ / "10.JPG";
    const fs::path keep = folder_ / "keep";
    const std::string cross_device = ": Invalid cross-device link (os error 18). ";
    const std::string stays_whole = " stays there too, so that its photo stays whole.";
    // Undo moves the JPEG back first (move 1), then the raw file (2); then one goes to keep again (3).
    const struct {
        std::set<int> failing;
        std::string reply;
        std::vector<std::string> tree;
        bool jpg_back_by_hand = false;
    } cases[] = {
        {{1},
         "Cannot restore " + jpg.string() + cross_device + "It stays at " + (keep / "10.JPG").string() + ".\n" +
             (keep / "10.CR2").string() + stays_whole,
         {"8.jpg", "9.png", "keep/10.CR2", "keep/10.JPG"}},
        {{2},
         "Cannot restore " + cr2.string() + cross_device + "It stays at " + (keep / "10.CR2").string() + ".\n" +
             (keep / "10.JPG").string() + stays_whole,
         {"8.jpg", "9.png", "keep/10.CR2", "keep/10.JPG"}},
        {{1, 3},
         "Cannot restore " + jpg.string() + cross_device + "It stays at " + (keep / "10.JPG").string() + ".\n" +
             "A photo is split: " + cr2.string() + " is back, " + (keep / "10.JPG").string() +
             " stays where the sort put it.",
         {"10.CR2", "8.jpg", "9.png", "keep/10.JPG"}},
        {{1, 2}, "Cannot restore 2 files" + cross_device + "They stay in " + keep.string() + ".",
         {"8.jpg", "9.png", "keep/10.CR2", "keep/10.JPG"}},
        {{1},  // the raw file's move is the first
         "Cannot restore " + cr2.string() + cross_device + "It stays at " + (keep / "10.CR2").string() + ".\n" +
             "A photo is split: " + jpg.string() + " is back, " + (keep / "10.CR2").string() +
             " stays where the sort put it.",
         {"10.JPG", "8.jpg", "9.png", "keep/10.CR2"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        ASSERT_EQ(sort_selection(state_, {0}, false), std::nullopt);
        if (c.jpg_back_by_hand) fs::rename(keep / "10.JPG", jpg);
        {
            FaultyFileSystem faulty(c.failing, EXDEV);
            platform::ScopedFileSystem scope(faulty);
            EXPECT_EQ(undo(), c.reply);
        }
        EXPECT_FALSE(state_.recovery_pending);
        EXPECT_TRUE(state_.history.empty());
        EXPECT_EQ(decision(0), Decision::unsorted);
        EXPECT_EQ(tree(), c.tree);

        for (const char* name : {"10.CR2", "10.JPG"}) {
            if (fs::exists(keep / name)) fs::rename(keep / name, folder_ / name);
        }
        fs::remove(keep);
        ASSERT_EQ(open_folder(state_, folder_), std::nullopt);
    }
}

// A file gone from keep is named by the Undo that finds it gone, not again by the one that
// finishes its photo once a file in the way has gone.
TEST_F(UndoFixture, AGoneFileIsNamedOnceWhileItsPhotoWaitsForARetry) {
    ASSERT_EQ(sort_selection(state_, {0}, false), std::nullopt);
    fs::rename(folder_ / "keep" / "10.JPG", dir_ / "away.JPG");
    dir_.write("x/10.CR2", "in the way");
    before_ = file_contents_below(dir_.path());
    EXPECT_EQ(undo(), (folder_ / "keep" / "10.JPG").string() + " is no longer there\nCannot restore " +
                          (folder_ / "10.CR2").string() +
                          ": File exists (os error 17). Resolve the conflict and retry Undo.");
    EXPECT_TRUE(state_.recovery_pending);
    fs::rename(folder_ / "10.CR2", dir_ / "in the way");
    EXPECT_EQ(undo(), std::nullopt);
    EXPECT_FALSE(state_.recovery_pending);
    EXPECT_EQ(tree(), (std::vector<std::string>{"10.CR2", "8.jpg", "9.png"}));
    fs::rename(dir_ / "away.JPG", folder_ / "10.JPG");
    before_ = file_contents_below(dir_.path());
}

TEST_F(UndoFixture, UndoAfterOpeningAnotherFolderRestoresTheFirstAndListsTheSecond) {
    ASSERT_EQ(sort_selection(state_, {1}, true), std::nullopt);
    dir_.write("y/1.jpg", "y1");
    before_ = file_contents_below(dir_.path());
    ASSERT_EQ(open_folder(state_, dir_ / "y"), std::nullopt);
    ASSERT_EQ(listed_ids(), (std::vector<PhotoId>{3}));

    ASSERT_EQ(undo(), std::nullopt);
    EXPECT_TRUE(fs::exists(folder_ / "8.jpg"));
    EXPECT_FALSE(fs::exists(folder_ / "rejected"));
    EXPECT_EQ(decision(1), Decision::unsorted);
    EXPECT_EQ(state_.folder, fs::canonical(dir_ / "y"));
    EXPECT_EQ(listed_ids(), (std::vector<PhotoId>{3}));
}

TEST_F(UndoFixture, AFailedRescanIsReportedAfterTheEntryIsUndone) {
    ASSERT_EQ(rotate_photo(state_, 1, true), std::nullopt);
    fs::rename(folder_, dir_ / "elsewhere");
    EXPECT_EQ(undo(), "Cannot open " + folder_.string() + ": No such file or directory (os error 2)");
    EXPECT_TRUE(state_.history.empty());
    EXPECT_EQ(rotation(1), 0);
    EXPECT_EQ(listed_ids(), (std::vector<PhotoId>{0, 1, 2}));  // the listing as it was
}

TEST_F(UndoFixture, APhotoWhoseFilesWentMeanwhileLeavesTheListingAndUndoRestoresExactlyWhatMoved) {
    take_away("8.jpg");   // the whole photo 1
    take_away("10.CR2");  // one of the two files of photo 0
    EXPECT_EQ(sort_selection(state_, {0, 1, 2}, false), (folder_ / "8.jpg").string() + " is no longer in the folder");
    EXPECT_EQ(tree(), (std::vector<std::string>{"keep/10.JPG", "keep/9.png"}));
    EXPECT_TRUE(listed_ids().empty());
    EXPECT_FALSE(state_.recovery_pending);
    EXPECT_EQ(decision(0), Decision::kept);
    EXPECT_EQ(decision(1), Decision::unsorted);  // left without a decision
    EXPECT_EQ(decision(2), Decision::kept);
    ASSERT_EQ(state_.batches.size(), 1u);
    EXPECT_EQ(state_.batches[0].moves.size(), 2u);

    EXPECT_EQ(undo(), std::nullopt);
    EXPECT_EQ(tree(), (std::vector<std::string>{"10.JPG", "9.png"}));
    EXPECT_FALSE(fs::exists(folder_ / "keep"));
    EXPECT_EQ(state_.photos.size(), 2u);
    for (const PhotoId id : {0, 1, 2}) EXPECT_EQ(decision(id), Decision::unsorted) << id;
    EXPECT_TRUE(state_.history.empty());
    EXPECT_TRUE(state_.batches.empty());
}

TEST_F(UndoFixture, PhotosGoneBeforeTheirMovesNeverBlockSorting) {
    take_away("8.jpg");
    take_away("9.png");
    EXPECT_EQ(sort_selection(state_, {1, 2}, true), "2 photos are no longer in the folder");
    EXPECT_FALSE(fs::exists(folder_ / "rejected"));
    expect_nothing_recorded();
    EXPECT_EQ(listed_ids(), (std::vector<PhotoId>{0}));
    // Nothing waits for an Undo: the next sort goes ahead.
    EXPECT_EQ(sort_selection(state_, {0}, true), std::nullopt);
    EXPECT_EQ(tree(), (std::vector<std::string>{"rejected/10.CR2", "rejected/10.JPG"}));
}

TEST_F(UndoFixture, AGonePhotoIsNamedBeforeTheFailureOfALaterOne) {
    take_away("8.jpg");
    FaultyFileSystem faulty({1});
    platform::ScopedFileSystem scope(faulty);
    EXPECT_EQ(sort_selection(state_, {1, 2}, false), (folder_ / "8.jpg").string() +
                                                         " is no longer in the folder\nCould not move " +
                                                         (folder_ / "9.png").string() + ": Input/output error (os error 5)");
    expect_nothing_recorded();
    EXPECT_EQ(listed_ids(), (std::vector<PhotoId>{0, 2}));
    EXPECT_EQ(tree(), (std::vector<std::string>{"10.CR2", "10.JPG", "9.png"}));
}

namespace {

// Returns once the file system stamps a later change time than it did on entry: a move made
// afterwards has a change time of its own.
void wait_for_a_later_timestamp() {
    const TempDir scratch;
    const fs::path tick = scratch.write("tick");
    const auto stamp = [&] {
        fs::permissions(tick, fs::perms::owner_exec, fs::perm_options::add);
        fs::permissions(tick, fs::perms::owner_exec, fs::perm_options::remove);
        return read_identity(tick)->changed_ns;
    };
    const std::int64_t first = stamp();
    while (stamp() == first) std::this_thread::yield();
}

}  // namespace

// A keep of every photo and its Undo move the files out and back and change nothing else in them:
// the rescan takes what the memo knows of them, measured several at a time. A file changed while
// it lay in `keep` is measured again.
TEST_F(UndoFixture, TheRescanRemembersFilesOnlyMovedOutAndBackAndMeasuresChangedOnesAgain) {
    const auto memo = std::make_shared<ProbeMemo>(std::chrono::seconds(0));
    FileProber remembering = name_time_prober();
    remembering.memo = memo;
    remembering.readers = [](const fs::path&) -> std::size_t { return 4; };
    (void)collect_photo_probes(state_.photos, remembering);  // the probe worker's pass after the Open
    ASSERT_EQ(memo->photos_measured(), 3u);

    wait_for_a_later_timestamp();
    ASSERT_EQ(sort_selection(state_, {0, 1, 2}, false), std::nullopt);
    wait_for_a_later_timestamp();
    ASSERT_EQ(undo_last(state_, remembering).message, std::nullopt);
    EXPECT_EQ(listed_ids(), (std::vector<PhotoId>{1, 2, 0}));
    EXPECT_EQ(memo->photos_measured(), 3u);

    ASSERT_EQ(sort_selection(state_, {0, 1, 2}, false), std::nullopt);
    wait_for_a_later_timestamp();
    // Rewritten in place, same size, its last-write time put back: only its change time tells.
    const fs::path kept = folder_ / "keep" / "9.png";
    const auto modified = fs::last_write_time(kept);
    dir_.write("x/keep/9.png", "9.PNG");
    fs::last_write_time(kept, modified);
    before_ = file_contents_below(dir_.path());
    ASSERT_EQ(undo_last(state_, remembering).message, std::nullopt);
    EXPECT_EQ(listed_ids(), (std::vector<PhotoId>{1, 2, 0}));
    EXPECT_EQ(memo->photos_measured(), 4u);
}
