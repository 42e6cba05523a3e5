/*
 * Checks scan_folder, is_raw_extension and primary_file. Scanning groups the files of one folder
 * into photos by stem, orders the photos by path, numbers them from 0 and gives each the default
 * aspect 1.5. Errors come back as text that names the folder and the system error.
 */
#include "engine/catalog.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "support/temp_dir.hpp"

using namespace tolvanex;
using tolvanex::testing::TempDir;

namespace {

// The listing as file names, one inner list per photo.
std::vector<std::vector<std::string>> names_of(const std::vector<PhotoGroup>& groups) {
    std::vector<std::vector<std::string>> result;
    for (const PhotoGroup& g : groups) {
        std::vector<std::string> names;
        // Only file names are compared, so the temporary folder's path does not enter the expected
        // listings.
        for (const fs::path& f : g.files) names.push_back(f.filename().string());
        result.push_back(names);
    }
    return result;
}

}  // namespace

TEST(ScanFolder, GroupsAndOrdersPhotos) {
    using Listing = std::vector<std::vector<std::string>>;
    struct Case {
        std::vector<std::string> files;
        Listing expected;
    };
    const Case cases[] = {
        {{"IMG_1.CR2", "IMG_1.JPG", "IMG_1.HEIC", "IMG_2.JPG", "IMG_2.PNG"},
         {{"IMG_1.CR2", "IMG_1.JPG"}, {"IMG_1.HEIC"}, {"IMG_2.JPG"}, {"IMG_2.PNG"}}},
        {{"dsc_1.jpg", "DSC_1.NEF"}, {{"DSC_1.NEF", "dsc_1.jpg"}}},
        {{"IMG_1.JPG", "IMG_1.DNG", "IMG_1.CR2"}, {{"IMG_1.CR2", "IMG_1.DNG", "IMG_1.JPG"}}},
        {{"IMG_1.JPG", "IMG_1.JPEG"}, {{"IMG_1.JPEG"}, {"IMG_1.JPG"}}},
        {{"IMG_1 (2).JPG", "IMG_1.CR2"}, {{"IMG_1 (2).JPG"}, {"IMG_1.CR2"}}},
        {{"\xc3\x84" "BC.CR2", "\xc3\xa4" "bc.jpg"}, {{"\xc3\x84" "BC.CR2", "\xc3\xa4" "bc.jpg"}}},
        // Stems that are not UTF-8 are told apart by their bytes; only ASCII letters fold.
        {{"caf\xe8.JPG", "caf\xe9.CR2"}, {{"caf\xe8.JPG"}, {"caf\xe9.CR2"}}},
        {{"CAF\xe9.CR2", "caf\xe9.jpg"}, {{"CAF\xe9.CR2", "caf\xe9.jpg"}}},
        {{"\xff.CR2", "\xfe.JPG", "\xef\xbf\xbd.jpg"}, {{"\xef\xbf\xbd.jpg"}, {"\xfe.JPG"}, {"\xff.CR2"}}},
        {{".jpg", ".nef", "README", "x.", "a.jpg.txt", "x.tar.jpg", "a.JPG", "b.Jpeg", "c.jpe", "d.jfif"},
         {{"a.JPG"}, {"b.Jpeg"}, {"x.tar.jpg"}}},
        {{"IMG_2.JPG", "IMG_10.JPG", "a.jpg", "Z.jpg"}, {{"IMG_10.JPG"}, {"IMG_2.JPG"}, {"Z.jpg"}, {"a.jpg"}}},
        {{".hidden.jpg"}, {{".hidden.jpg"}}},
        {{}, {}},
        {{"notes.txt"}, {}},
    };
    // As the rows show, raw files and a JPEG that share a stem form one photo whose files are in
    // path order. Other pairings, such as two JPEG spellings, HEIC or PNG with JPEG, or a stem
    // with " (2)", stay separate photos. Names with no extension, an unlisted one, or only a
    // leading dot are left out.
    for (const Case& c : cases) {
        TempDir dir;
        for (const std::string& f : c.files) dir.write(f);
        auto groups = scan_folder(dir.path());
        ASSERT_TRUE(groups.has_value()) << groups.error();
        EXPECT_EQ(names_of(*groups), c.expected) << "first file: " << (c.files.empty() ? "" : c.files[0]);
        // Every photo must carry its position as its id and the default aspect 1.5, and every file
        // must sit directly in the scanned folder.
        for (std::size_t i = 0; i < groups->size(); ++i) {
            EXPECT_EQ((*groups)[i].id, i);
            EXPECT_EQ((*groups)[i].aspect, 1.5f);
            for (const fs::path& f : (*groups)[i].files) EXPECT_EQ(f.parent_path(), dir.path());
        }
    }
}

// Subfolders and their files, a directory named like a photo, a symbolic link and a FIFO are all
// left out; only a.jpg is a regular file in the folder itself.
TEST(ScanFolder, ListsOnlyRegularFilesOfTheFolderItself) {
    TempDir dir;
    dir.write("a.jpg");
    dir.write("keep/b.jpg");
    dir.write("rejected/c.jpg");
    fs::create_directory(dir / "folder.jpg");
    fs::create_symlink(dir / "a.jpg", dir / "link.jpg");
    ASSERT_EQ(mkfifo((dir / "fifo.jpg").c_str(), 0600), 0);
    auto groups = scan_folder(dir.path());
    ASSERT_TRUE(groups.has_value());
    EXPECT_EQ(names_of(*groups), (std::vector<std::vector<std::string>>{{"a.jpg"}}));
}

TEST(ScanFolder, FailsWithCannotOpenForAFileOrAMissingFolder) {
    TempDir dir;
    const fs::path file = dir.write("a.jpg");
    const struct {
        fs::path path;
        const char* error;
    } cases[] = {
        {file, "Not a directory (os error 20)"},
        {dir / "gone", "No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        auto groups = scan_folder(c.path);
        ASSERT_FALSE(groups.has_value());
        // The message joins "Cannot open", the path as given, and the system error text with its
        // number.
        EXPECT_EQ(groups.error(), "Cannot open " + c.path.string() + ": " + c.error);
    }
}

TEST(RawExtension, RecognisesTheLastExtensionInAnyCase) {
    const std::pair<const char*, bool> cases[] = {
        {"a.b.NEF", true}, {"DSC.Nef", true}, {".nef", false}, {"a.nef.", false}, {"a.nef.jpg", false},
        {"/x/y.3FR", true}, {"y.X3F", true},  {"", false},     {"/", false},      {"IMG.rwl", true},
    };
    // A leading dot alone, as in ".nef", is no extension, and a trailing dot leaves an empty one,
    // so neither counts as raw.
    for (const auto& [path, expected] : cases) EXPECT_EQ(is_raw_extension(path), expected) << path;
}

TEST(PrimaryFile, PrefersRawOnlyWhenAsked) {
    const auto group = [](std::vector<fs::path> files) { return PhotoGroup{std::move(files), 0, 1.5f}; };
    const struct {
        PhotoGroup group;
        bool prefer_raw;
        const char* expected;
    } cases[] = {
        {group({"IMG_1.CR2", "IMG_1.JPG"}), false, "IMG_1.JPG"},
        {group({"IMG_1.CR2", "IMG_1.JPG"}), true, "IMG_1.CR2"},
        {group({"IMG_1.CR2"}), false, "IMG_1.CR2"},
        {group({"IMG_1.CR2"}), true, "IMG_1.CR2"},
        {group({"A.PNG"}), false, "A.PNG"},
        {group({"A.PNG"}), true, "A.PNG"},
        {group({"X.CR2", "X.JPEG", "X.jpg"}), false, "X.JPEG"},
    };
    for (const auto& c : cases) {
        // The JPEG is chosen over a raw file unless prefer_raw is set, and a photo with one file
        // gives that file either way. Between X.JPEG and X.jpg, the earlier one in the group wins.
        const fs::path& chosen = primary_file(c.group, c.prefer_raw);
        EXPECT_EQ(chosen, c.expected);
        // A reference into the group, not a copy.
        EXPECT_TRUE(&chosen >= c.group.files.data() && &chosen < c.group.files.data() + c.group.files.size());
    }
}
