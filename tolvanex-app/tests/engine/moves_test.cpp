#include "engine/moves.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/files.hpp"
#include "support/fixture_files.hpp"
#include "support/temp_dir.hpp"

using namespace tolvanex;
using tolvanex::testing::file_contents_below;
using tolvanex::testing::read_file;
using tolvanex::testing::TempDir;

TEST(DestinationNames, ChoosesOneFreeSuffixForTheWholePhoto) {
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
        fs::create_directories(dir / "keep");
        std::vector<fs::path> files;
        for (const std::string& name : c.files) files.push_back(dir / name);
        const auto names = destination_names(files, dir / "keep");
        ASSERT_TRUE(names.has_value()) << names.error();
        std::vector<fs::path> expected;
        for (const std::string& name : c.expected) expected.push_back(dir / "keep" / name);
        EXPECT_EQ(*names, expected) << (c.files.empty() ? "no files" : c.files[0]);
    }
}

TEST(DestinationNames, AnyEntryButADanglingLinkTakesTheName) {
    TempDir dir;
    fs::create_directories(dir / "keep" / "a.jpg");  // a folder of that name
    fs::create_symlink(dir / "missing", dir / "keep" / "b.jpg");
    EXPECT_EQ(destination_names({dir / "a.jpg"}, dir / "keep"), std::vector<fs::path>{dir / "keep" / "a_1.jpg"});
    // The lookup follows links, so a dangling one counts as free; the move onto it then fails.
    EXPECT_EQ(destination_names({dir / "b.jpg"}, dir / "keep"), std::vector<fs::path>{dir / "keep" / "b.jpg"});
}

TEST(DestinationNames, RefusesAPathWithoutAFileName) {
    for (const char* path : {"/", "/photos/.."}) {
        EXPECT_EQ(destination_names({"/photos/a.jpg", path}, "/photos/keep").error(), "Invalid file name") << path;
    }
}

TEST(MoveFile, MovesAndNeverReplaces) {
    TempDir dir;
    const fs::path a = dir.write("a.jpg", "photo a");
    const fs::path b = dir.write("keep/b.jpg", "photo b");
    const auto before = file_contents_below(dir.path());

    EXPECT_EQ(move_file(a, b), "File exists (os error 17)");
    EXPECT_EQ(read_file(a), "photo a");
    EXPECT_EQ(read_file(b), "photo b");
    EXPECT_EQ(move_file(dir / "gone.jpg", dir / "keep/gone.jpg"), "No such file or directory (os error 2)");

    EXPECT_EQ(move_file(a, dir / "keep/a.jpg"), std::nullopt);
    EXPECT_FALSE(fs::exists(a));
    EXPECT_EQ(read_file(dir / "keep/a.jpg"), "photo a");
    EXPECT_EQ(file_contents_below(dir.path()), before);
}

TEST(MoveFile, LinkFallbackNeverReplacesEither) {
    TempDir dir;
    const fs::path a = dir.write("a.jpg", "photo a");
    const fs::path b = dir.write("keep/b.jpg", "photo b");
    const auto before = file_contents_below(dir.path());

    EXPECT_EQ(platform::move_by_link(a, b).error(), EEXIST);
    EXPECT_EQ(read_file(a), "photo a");
    EXPECT_EQ(read_file(b), "photo b");

    ASSERT_TRUE(platform::move_by_link(a, dir / "keep/a.jpg").has_value());
    EXPECT_FALSE(fs::exists(a));
    EXPECT_EQ(fs::hard_link_count(dir / "keep/a.jpg"), 1u);
    EXPECT_EQ(file_contents_below(dir.path()), before);
}

TEST(MoveFile, ReportsACrossDeviceMoveAndKeepsTheSource) {
    TempDir dir;
    std::string pattern = "/dev/shm/tolvanex-test.XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) GTEST_SKIP() << "no /dev/shm";
    close(fd);
    const fs::path source = pattern;
    struct stat a, b;
    if (::stat(source.c_str(), &a) != 0 || ::stat(dir.path().c_str(), &b) != 0 || a.st_dev == b.st_dev) {
        fs::remove(source);
        GTEST_SKIP() << "/dev/shm is on the same device as the temporary folder";
    }
    EXPECT_EQ(move_file(source, dir / "a.jpg"), "Invalid cross-device link (os error 18)");
    EXPECT_TRUE(fs::exists(source));
    EXPECT_FALSE(fs::exists(dir / "a.jpg"));
    fs::remove(source);
}
