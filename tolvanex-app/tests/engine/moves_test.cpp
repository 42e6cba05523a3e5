/*
 * Checks the engine's destination naming and its no-replace file move. destination_names gives all
 * files of one photo names in the destination folder that share one free numeric suffix,
 * shortening a long stem by the same bytes at a character boundary so the files still pair when
 * that folder is scanned. move_file and platform::move_by_link must never overwrite an existing
 * entry and report failure as text with the OS error number. Some tests install another file
 * system through ScopedFileSystem to force the link fallback's failures or a move across devices.
 */
#include "engine/moves.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string_view>

#include "common/path_text.hpp"
#include "engine/catalog.hpp"
#include "platform/files.hpp"
#include "support/faulty_file_system.hpp"
#include "support/fixture_files.hpp"
#include "support/other_file_system.hpp"
#include "support/temp_dir.hpp"

using namespace tolvanex;
using tolvanex::testing::file_contents_below;
using tolvanex::testing::OtherFileSystemDir;
using tolvanex::testing::read_file;
using tolvanex::testing::TempDir;

namespace {

// The text of a failed move, none when it succeeds.
std::optional<std::string> move_error(const fs::path& from, const fs::path& to) {
    // move_file returns an optional failure whose text is what the user would see.
    auto failure = move_file(from, to);
    if (!failure) return std::nullopt;
    return std::move(failure->text);
}

}  // namespace

TEST(DestinationNames, ChoosesOneFreeSuffixForTheWholePhoto) {
    // One taken name moves the whole photo to the next suffix free for every file: with IMG.JPG
    // and IMG_1.CR2 taken, _1 is not free for the CR2, so both files get _2. The suffix goes
    // before the last dot, or at the end with no dot; a leading dot is not an extension, and case
    // is kept.
    const struct {
        std::vector<std::string> taken;  // names already in the destination folder
        std::vector<std::string> files;
        std::vector<std::string> expected;
    } cases[] = {
        {{}, {"IMG.CR2", "IMG.JPG"}, {"IMG.CR2", "IMG.JPG"}},
        {{"IMG.JPG"}, {"IMG.CR2", "IMG.JPG"}, {"IMG_1.CR2", "IMG_1.JPG"}},
        {{"IMG.JPG", "IMG_1.CR2"}, {"IMG.CR2", "IMG.JPG"}, {"IMG_2.CR2", "IMG_2.JPG"}},
        {{"IMG.JPG", "IMG_1.JPG", "IMG_2.JPG", "IMG_3.JPG"}, {"IMG.JPG"}, {"IMG_4.JPG"}},
        {{"a.b.JPG"}, {"a.b.JPG"}, {"a.b_1.JPG"}},
        {{".hidden"}, {".hidden"}, {".hidden_1"}},
        {{"IMG.Jpg"}, {"IMG.Jpg"}, {"IMG_1.Jpg"}},
        {{"README"}, {"README"}, {"README_1"}},
        {{"x."}, {"x."}, {"x_1."}},
        {{}, {}, {}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        for (const std::string& name : c.taken) dir.write("keep/" + name, name);
        // Needed for the cases with nothing taken, where no write has made keep.
        fs::create_directories(dir / "keep");
        std::vector<fs::path> files;
        // The sources are never created: naming looks only at the destination folder.
        for (const std::string& name : c.files) files.push_back(dir / name);
        const auto names = destination_names(files, dir / "keep");
        ASSERT_TRUE(names.has_value()) << names.error();
        std::vector<fs::path> expected;
        for (const std::string& name : c.expected) expected.push_back(dir / "keep" / name);
        EXPECT_EQ(*names, expected) << (c.files.empty() ? "no files" : c.files[0]);
    }
}

// A numbered name must still fit in a file name's 255 bytes: the stem gives way, at a character
// boundary and by the same bytes for every file of the photo.
TEST(DestinationNames, AStemTooLongToNumberIsShortenedAndTheMoveSucceeds) {
    const std::string e_acute = "\xc3\xa9";
    std::string accents;
    for (int i = 0; i < 125; ++i) accents += e_acute;  // 250 bytes
    // The stem must leave room for "_1" and the longest extension in 255 bytes: 251 a's + 2 + 4 is
    // 257, so two bytes go, leaving 249; 250 b's with ".JPEG" is 257 too, leaving 248; 248 c's + 2
    // + 4 is 254 and fits; 250 accent bytes + 2 + 4 is 256, but 249 would split a two-byte
    // character, so 248.
    const struct {
        std::string stem;
        std::vector<std::string> extensions;  // the first file's name is taken in keep
        std::string shortened;
    } cases[] = {
        {std::string(251, 'a'), {".CR2", ".JPG"}, std::string(249, 'a')},
        {std::string(250, 'b'), {".DNG", ".JPEG"}, std::string(248, 'b')},
        {std::string(248, 'c'), {".JPG"}, std::string(248, 'c')},  // fits as it is
        {accents, {".JPG"}, accents.substr(0, 248)},                 // 249 bytes would cut a character
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stem.size());
        TempDir dir;
        std::vector<fs::path> files;
        // Each file holds its extension, so reading after the move shows which source landed at
        // which name.
        for (const std::string& extension : c.extensions) files.push_back(dir.write(c.stem + extension, extension));
        // Taking the first file's plain name forces numbering for the whole photo.
        dir.write("keep/" + c.stem + c.extensions.front(), "taken");
        const auto names = destination_names(files, dir / "keep");
        ASSERT_TRUE(names.has_value()) << names.error();
        ASSERT_EQ(names->size(), files.size());
        for (std::size_t i = 0; i < files.size(); ++i) {
            EXPECT_EQ((*names)[i], dir / "keep" / (c.shortened + "_1" + c.extensions[i]));
            // The move succeeding shows the file system accepts the shortened name.
            EXPECT_EQ(move_file(files[i], (*names)[i]), std::nullopt);
            EXPECT_EQ(read_file((*names)[i]), c.extensions[i]);
        }
    }
}

// Stems that are one key only lower-cased can differ in bytes: a KELVIN SIGN (3 bytes) lower-cases
// to "k", a capital I with dot above (2 bytes) to "i" and a combining dot (3 bytes). Shortened for
// a number, each must still give the other's key, so that the raw file and its JPEG are one photo
// again when `keep` is opened, and no name may be cut inside a character.
TEST(DestinationNames, ShortenedStemsThatPairOnlyLowerCasedStillPairAndStayValidUtf8) {
    const std::string kelvin = "\xe2\x84\xaa";
    const std::string capital_i_dot = "\xc4\xb0";
    const std::string i_dot = "i\xcc\x87";
    const std::pair<std::string, std::string> characters[] = {
        {kelvin, "k"}, {"k", kelvin}, {capital_i_dot, i_dot}, {i_dot, capital_i_dot}};
    for (const auto& [raw_character, jpeg_character] : characters) {
        for (const std::string tail : {"", "x", "_07"}) {
            // The longer of the two names from 247 to 255 bytes: shortened from 254 on.
            for (std::size_t longest = 247; longest <= 255; ++longest) {
                // Sizing the head from the longer character makes the longer name exactly
                // `longest` bytes, the 4 being the extension.
                const std::size_t character = std::max(raw_character.size(), jpeg_character.size());
                const std::string head(longest - 4 - character - tail.size(), 'a');
                const std::string raw = head + raw_character + tail + ".CR2";
                const std::string jpeg = head + jpeg_character + tail + ".JPG";
                SCOPED_TRACE(::testing::Message() << path_text(raw) << " + " << path_text(jpeg));
                TempDir dir;
                dir.write(raw, "raw");
                dir.write(jpeg, "jpeg");
                // The two files must already be one photo here; otherwise the case proves nothing
                // about pairing.
                const auto listed = scan_folder(dir.path());
                ASSERT_TRUE(listed.has_value());
                ASSERT_EQ(listed->size(), 1u) << "the fixture is not one photo";
                const std::vector<fs::path>& files = listed->front().files;
                // Taking the first file's name, in scan_folder's order, forces a suffix on both
                // files.
                dir.write("keep/" + files.front().filename().string(), "taken");
                // Contents below dir before the moves, compared at the end to show nothing was
                // lost or altered.
                const auto before = file_contents_below(dir.path());

                const auto names = destination_names(files, dir / "keep");
                ASSERT_TRUE(names.has_value()) << names.error();
                ASSERT_EQ(names->size(), 2u);
                for (std::size_t i = 0; i < 2; ++i) {
                    const std::string name = (*names)[i].filename().string();
                    EXPECT_TRUE(utf8_path(name)) << path_text(name);
                    EXPECT_LE(name.size(), 255u);
                    // Nothing before the character is given up.
                    EXPECT_EQ(name.substr(0, head.size()), head);
                    // Both names carry the shared suffix _1 directly before the extension.
                    EXPECT_NE(name.find("_1."), std::string::npos) << path_text(name);
                    ASSERT_EQ(move_file(files[i], (*names)[i]), std::nullopt);
                }
                // Rescanning keep shows whether the shortened names still pair: two photos, the
                // taken single file and the moved pair.
                const auto in_keep = scan_folder(dir / "keep");
                ASSERT_TRUE(in_keep.has_value());
                const auto pair = std::ranges::find_if(*in_keep, [](const PhotoGroup& p) { return p.files.size() == 2; });
                ASSERT_NE(pair, in_keep->end()) << "the numbered names are no longer one photo";
                EXPECT_EQ(in_keep->size(), 2u);  // beside the file that took the first name
                std::vector<fs::path> paired = pair->files;
                std::vector<fs::path> expected = *names;
                // Both are sorted because scan order and destination order need not match.
                std::ranges::sort(paired);
                std::ranges::sort(expected);
                EXPECT_EQ(paired, expected);
                EXPECT_EQ(file_contents_below(dir.path()), before);
            }
        }
    }
}

TEST(DestinationNames, AnyEntryTakesTheNameAlsoALinkThatLeadsNowhere) {
    TempDir dir;
    fs::create_directories(dir / "keep" / "a.jpg");  // a folder of that name
    // A dangling link: fs::exists on it is false, yet it still holds the name.
    fs::create_symlink(dir / "missing", dir / "keep" / "b.jpg");
    fs::create_symlink(dir / "keep" / "c.jpg", dir / "keep" / "c.jpg");  // a loop
    fs::create_symlink(dir / "keep" / "d2.jpg", dir / "keep" / "d.jpg");
    fs::create_symlink(dir / "keep" / "d.jpg", dir / "keep" / "d2.jpg");  // a loop of two
    for (const char* name : {"a", "b", "c", "d"}) {
        const std::string file = std::string(name) + ".jpg";
        // Every kind of entry, dangling link and link loops included, must push the name to _1.
        EXPECT_EQ(destination_names({dir / file}, dir / "keep"),
                  std::vector<fs::path>{dir / "keep" / (std::string(name) + "_1.jpg")})
            << file;
        // The name given is really free: the move onto it succeeds.
        dir.write(file, name);
        // The move onto the given name succeeds, so that name was really free.
        EXPECT_EQ(move_file(dir / file, dir / "keep" / (std::string(name) + "_1.jpg")), std::nullopt) << file;
    }
}

TEST(DestinationNames, RefusesAPathWithoutAFileName) {
    // Neither "/" nor a path ending in ".." names a file; either makes the whole call fail
    // although the first path is valid.
    for (const char* path : {"/", "/photos/.."}) {
        EXPECT_EQ(destination_names({"/photos/a.jpg", path}, "/photos/keep").error(), "Invalid file name") << path;
    }
}

TEST(MoveFile, MovesAndNeverReplaces) {
    TempDir dir;
    const fs::path a = dir.write("a.jpg", "photo a");
    const fs::path b = dir.write("keep/b.jpg", "photo b");
    const auto before = file_contents_below(dir.path());

    // b.jpg is not replaced: error 17, with both files unchanged.
    EXPECT_EQ(move_error(a, b), "File exists (os error 17)");
    EXPECT_EQ(read_file(a), "photo a");
    EXPECT_EQ(read_file(b), "photo b");
    EXPECT_EQ(move_error(dir / "gone.jpg", dir / "keep/gone.jpg"), "No such file or directory (os error 2)");

    EXPECT_EQ(move_file(a, dir / "keep/a.jpg"), std::nullopt);
    EXPECT_FALSE(fs::exists(a));
    EXPECT_EQ(read_file(dir / "keep/a.jpg"), "photo a");
    // The move neither lost nor duplicated contents: the same contents lie below dir, only at
    // another path.
    EXPECT_EQ(file_contents_below(dir.path()), before);
}

TEST(MoveFile, LinkFallbackNeverReplacesEither) {
    TempDir dir;
    const fs::path a = dir.write("a.jpg", "photo a");
    const fs::path b = dir.write("keep/b.jpg", "photo b");
    const auto before = file_contents_below(dir.path());

    // move_by_link links the target before removing the source, so an existing target stops it
    // with EEXIST and nothing is touched.
    EXPECT_EQ(platform::move_by_link(a, b).error().code, EEXIST);
    EXPECT_EQ(read_file(a), "photo a");
    EXPECT_EQ(read_file(b), "photo b");

    ASSERT_TRUE(platform::move_by_link(a, dir / "keep/a.jpg").has_value());
    EXPECT_FALSE(fs::exists(a));
    // A link count of 1 shows the source name was removed, not left as a second link.
    EXPECT_EQ(fs::hard_link_count(dir / "keep/a.jpg"), 1u);
    EXPECT_EQ(file_contents_below(dir.path()), before);
}

namespace {

// The link fallback's calls with the source's removal failing, and the clean-up's as chosen.
int failing_unlink_of_source(const char* path) {
    // Fails only for paths outside keep, that is the source, so removing the new link in keep
    // again still works.
    return std::string_view(path).find("/keep/") == std::string_view::npos ? (errno = EBUSY, -1) : ::unlink(path);
}
// Every removal fails, so the new link in keep cannot be taken back either.
int failing_unlink_of_all(const char*) { return errno = EROFS, -1; }

// A file system whose moves take the link fallback with the calls above.
class LinkFallbackFileSystem final : public tolvanex::testing::PassThroughFileSystem {
public:
    explicit LinkFallbackFileSystem(platform::LinkCalls calls) : calls_(calls) {}
    // Sends every move through move_by_link with the chosen calls in place of the platform's own
    // move.
    std::expected<void, platform::MoveError> move_no_replace(const fs::path& from, const fs::path& to) override {
        return platform::move_by_link(from, to, calls_);
    }

private:
    platform::LinkCalls calls_;
};

}  // namespace

TEST(MoveFile, LinkFallbackThatCannotFinishNamesALinkLeftBehind) {
    // When only the source's removal fails, the new link is removed again and the error is the
    // source's; when that clean-up fails too, the text also names the link left behind.
    const struct {
        int (*unlink)(const char*);
        const char* error;
        bool link_left;
    } cases[] = {
        {failing_unlink_of_source, "Device or resource busy (os error 16)", false},
        {failing_unlink_of_all,
         "Read-only file system (os error 30). A second link to the file remains at ~/keep/a.jpg: Read-only file "
         "system (os error 30)",
         true},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path a = dir.write("a.jpg", "photo a");
        fs::create_directories(dir / "keep");
        LinkFallbackFileSystem fallback(platform::LinkCalls{::link, c.unlink});
        const platform::ScopedFileSystem scoped(fallback);
        auto error = move_error(a, dir / "keep" / "a.jpg");
        ASSERT_TRUE(error.has_value());
        const std::string root = dir.path().string();
        // Only the first occurrence of the folder is shortened to "~"; the expected texts need
        // only that one.
        if (const auto at = error->find(root); at != std::string::npos) error->replace(at, root.size(), "~");
        EXPECT_EQ(*error, c.error);
        EXPECT_EQ(read_file(a), "photo a");
        // In both cases the source keeps its contents; the link exists afterwards only when its
        // removal failed.
        EXPECT_EQ(fs::exists(dir / "keep" / "a.jpg"), c.link_left);
    }
}

TEST(MoveFile, ReportsACrossDeviceMoveAndKeepsTheSource) {
    TempDir dir;
    const OtherFileSystemDir other(dir.path());
    // Skipped, with the reason, when OtherFileSystemDir cannot provide a folder on another file
    // system.
    if (!other.available()) GTEST_SKIP() << other.why_not();
    const fs::path source = other / "a.jpg";
    std::ofstream(source) << "photo a";
    // A move across devices fails with EXDEV and is not done another way: the source stays and no
    // target appears.
    const auto failure = move_file(source, dir / "a.jpg");
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->code, EXDEV);
    EXPECT_EQ(failure->text, "Invalid cross-device link (os error 18)");
    EXPECT_EQ(read_file(source), "photo a");
    EXPECT_FALSE(fs::exists(dir / "a.jpg"));
}
