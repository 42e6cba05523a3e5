// File names on Linux may hold any bytes; the texts the engine shows must still be UTF-8, with
// U+FFFD in place of what is not.
#include <gtest/gtest.h>

#include "engine/catalog.hpp"
#include "engine/duplicates.hpp"
#include "engine/open_folder.hpp"
#include "engine/sorting.hpp"
#include "engine/undo.hpp"
#include "support/fake_prober.hpp"
#include "support/faulty_file_system.hpp"
#include "support/temp_dir.hpp"

using namespace tolvanex;
using tolvanex::testing::FaultyFileSystem;
using tolvanex::testing::name_time_prober;
using tolvanex::testing::TempDir;

namespace {

// A Latin-1 byte where UTF-8 expects a continuation, so the name is not valid UTF-8 and needs
// replacement before it can be shown.
const std::string invalid = "caf\xe9";             // Latin-1, not UTF-8
// What the invalid name must become in every message: its last byte replaced by the three UTF-8
// bytes of U+FFFD.
const std::string shown = "caf\xef\xbf\xbd";       // as the status line shows it

// The text with the fixture's folder written "~".
std::string relative(std::string text, const TempDir& dir) {
    // Both the canonical and the as-given form of the folder are tried, since some messages carry
    // one and some the other.
    for (const std::string& root : {fs::canonical(dir.path()).string(), dir.path().string()}) {
        // Each occurrence is replaced in turn, so a path that appears twice in one message is
        // shortened both times.
        for (std::size_t at; (at = text.find(root)) != std::string::npos;) text.replace(at, root.size(), "~");
    }
    return text;
}

}  // namespace

TEST(MessageText, FolderErrorsShowInvalidBytesAsReplacementCharacters) {
    TempDir dir;
    EngineState state;
    // Error 2 because nothing with the invalid name exists in the fresh folder; open_folder and
    // scan_folder must word it alike.
    const std::string expected = "Cannot open ~/" + shown + ": No such file or directory (os error 2)";
    // open_folder gives an error text on failure and none on success, so value_or("") turns an
    // unexpected success into an empty string that fails the comparison.
    EXPECT_EQ(relative(open_folder(state, dir / invalid).value_or(""), dir), expected);
    EXPECT_EQ(relative(scan_folder(dir / invalid).error(), dir), expected);
}

TEST(MessageText, SortAndUndoErrorsShowInvalidBytesAsReplacementCharacters) {
    TempDir dir;
    // The invalid-named folder holds one photo, so selection index 0 below refers to it.
    dir.write(invalid + "/a.jpg", "a");
    EngineState state;
    ASSERT_EQ(open_folder(state, dir / invalid), std::nullopt);
    {
        FaultyFileSystem faulty({1});
        // While `scoped` lives, the engine's file calls go through `faulty`; the expected text
        // shows the move failing with an I/O error.
        const platform::ScopedFileSystem scoped(faulty);
        EXPECT_EQ(relative(sort_selection(state, {0}, false).value_or(""), dir),
                  "Could not move ~/" + shown + "/a.jpg: Input/output error (os error 5)");
    }
    // Outside that scope the same sort succeeds, which gives undo_last a move to reverse.
    ASSERT_EQ(sort_selection(state, {0}, false), std::nullopt);
    // A new file at the original path stands in the way, so the restore must refuse rather than
    // replace it.
    dir.write(invalid + "/a.jpg", "in the way");
    EXPECT_EQ(relative(undo_last(state, name_time_prober()).message.value_or(""), dir),
              "Cannot restore ~/" + shown + "/a.jpg: File exists (os error 17). Resolve the conflict and retry Undo.");
}

TEST(MessageText, DuplicateAnalysisErrorsShowInvalidBytesAsReplacementCharacters) {
    TempDir dir;
    const fs::path present = dir.write("a.jpg", "a");
    // A folder with a .jpg name makes the comparison reach the regular-file check; the .png below
    // is never created, so it fails as not found instead.
    fs::create_directory(dir / (invalid + ".jpg"));
    EXPECT_EQ(relative(files_identical(present, dir / (invalid + ".jpg")).error(), dir),
              "~/" + shown + ".jpg is not a regular file");
    EXPECT_EQ(relative(read_identity(dir / (invalid + ".png")).error(), dir),
              "~/" + shown + ".png: No such file or directory (os error 2)");
}
