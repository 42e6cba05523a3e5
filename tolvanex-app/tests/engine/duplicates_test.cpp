/*
 * Checks find_exact_duplicates, which returns, sorted by id, the photos whose files equal another
 * photo's byte for byte, keeping the copy with the shortest stem. It also checks the helpers
 * files_identical and hash_file, and DigestMemo. The memo keeps file digests across analyses,
 * looked up by file identity, and counts the files it hashed. It reuses a digest only for a file
 * whose changes are older than its settle time, and retain drops digests of files it is not given.
 */
#include "engine/duplicates.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"

using namespace tolvanex;
using tolvanex::testing::TempDir;

namespace {

// Photos of the named files; ids count down from 100 so that the result's order is not the
// listing's.
std::vector<PhotoGroup> photos_of(const TempDir& dir, const std::vector<std::vector<std::string>>& names) {
    std::vector<PhotoGroup> photos;
    for (const auto& files : names) {
        PhotoGroup photo;
        for (const std::string& name : files) photo.files.push_back(dir / name);
        // Counting down gives later photos smaller ids, so a result that kept the listing order
        // would not be sorted.
        photo.id = 100 - photos.size();
        photos.push_back(std::move(photo));
    }
    return photos;
}

// A new memo for each call, so nothing is reused from an earlier analysis.
std::vector<PhotoId> fresh_analysis(const std::vector<PhotoGroup>& photos) {
    DigestMemo memo;
    auto ids = find_exact_duplicates(photos, memo);
    EXPECT_TRUE(ids.has_value()) << ids.error();
    return ids.value_or(std::vector<PhotoId>{});
}

void make_fifo(const fs::path& path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); }

void shift_mtime(const fs::path& path, std::chrono::seconds by) {
    fs::last_write_time(path, fs::last_write_time(path) + by);
}

}  // namespace

TEST(FindExactDuplicates, KeepsTheCopyWithTheShortestStemAndMatchesFileByFile) {
    // x and y have the same length, so files built from them differ only in their bytes, not in
    // size.
    const std::string x(1000, 'x');
    const std::string y(1000, 'y');
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;  // name, bytes
        std::vector<std::vector<std::string>> photos;             // listing order
        std::vector<std::string> set_aside;                        // first files of the photos set aside
    } cases[] = {
        {"numbered copy", {{"IMG_1 (2).JPG", x}, {"IMG_1.JPG", x}}, {{"IMG_1 (2).JPG"}, {"IMG_1.JPG"}}, {"IMG_1 (2).JPG"}},
        {"three copies",
         {{"IMG_1 (3).JPG", x}, {"IMG_1.JPG", x}, {"IMG_1 (2).JPG", x}},
         {{"IMG_1 (3).JPG"}, {"IMG_1.JPG"}, {"IMG_1 (2).JPG"}},
         {"IMG_1 (2).JPG", "IMG_1 (3).JPG"}},
        {"extensions lower-cased, stems by text", {{"b.jpg", x}, {"a.JPG", x}}, {{"b.jpg"}, {"a.JPG"}}, {"b.jpg"}},
        {"capitals before small letters", {{"img_1.jpg", x}, {"IMG_2.jpg", x}}, {{"img_1.jpg"}, {"IMG_2.jpg"}}, {"img_1.jpg"}},
        {"stem length in code points, not bytes", {{"ab.jpg", x}, {"é.jpg", x}}, {{"ab.jpg"}, {"é.jpg"}}, {"ab.jpg"}},
        {"equal stems: paths decide", {{"b/IMG.jpg", x}, {"a/IMG.jpg", x}}, {{"b/IMG.jpg"}, {"a/IMG.jpg"}}, {"b/IMG.jpg"}},
        {"jpg and jpeg are not copies", {{"a.jpg", x}, {"a.jpeg", x}}, {{"a.jpg"}, {"a.jpeg"}}, {}},
        {"raw+JPEG and a lone JPEG are not copies",
         {{"a.CR2", y}, {"a.JPG", x}, {"b.JPG", x}},
         {{"a.CR2", "a.JPG"}, {"b.JPG"}},
         {}},
        {"raw+JPEG pairs identical file by file",
         {{"b.CR2", y}, {"b.JPG", x}, {"a.CR2", y}, {"a.JPG", x}},
         {{"b.CR2", "b.JPG"}, {"a.CR2", "a.JPG"}},
         {"b.CR2"}},
        {"raw+JPEG pairs differing in one file",
         {{"b.CR2", y}, {"b.JPG", x}, {"a.CR2", y}, {"a.JPG", y}},
         {{"b.CR2", "b.JPG"}, {"a.CR2", "a.JPG"}},
         {}},
        {"same size, other bytes", {{"a.jpg", x}, {"b.jpg", y}}, {{"a.jpg"}, {"b.jpg"}}, {}},
        {"two sets in one bucket",
         {{"a.jpg", x}, {"b.jpg", y}, {"c.jpg", x}, {"d.jpg", y}, {"e.png", x}},
         {{"a.jpg"}, {"b.jpg"}, {"c.jpg"}, {"d.jpg"}, {"e.png"}},
         {"c.jpg", "d.jpg"}},
        {"empty files", {{"a.jpg", ""}, {"b.jpg", ""}}, {{"a.jpg"}, {"b.jpg"}}, {"b.jpg"}},
        {"three empty files", {{"c.jpg", ""}, {"a.jpg", ""}, {"b.jpg", ""}}, {{"c.jpg"}, {"a.jpg"}, {"b.jpg"}},
         {"b.jpg", "c.jpg"}},
        {"empty raw files, JPEG files of other bytes",
         {{"b.CR2", ""}, {"b.JPG", x}, {"a.CR2", ""}, {"a.JPG", y}},
         {{"b.CR2", "b.JPG"}, {"a.CR2", "a.JPG"}},
         {}},
        {"one photo", {{"a.jpg", x}}, {{"a.jpg"}}, {}},
        {"no photos", {}, {}, {}},
    };
    // As the rows show, a photo is a copy only when it has the same number of files and each file
    // matches its counterpart in bytes and lower-cased extension. Within a set, the shortest stem
    // in code points is kept, then the smaller stem by its code units, then the smaller path.
    for (const auto& c : cases) {
        TempDir dir;
        for (const auto& [name, bytes] : c.files) dir.write(name, bytes);
        const auto photos = photos_of(dir, c.photos);
        std::vector<PhotoId> expected;
        for (const PhotoGroup& photo : photos) {
            // The expected ids are those photos whose first file, relative to the folder, is
            // listed in set_aside, sorted because the result is sorted by id.
            const std::string first = fs::relative(photo.files.front(), dir.path()).string();
            if (std::ranges::find(c.set_aside, first) != c.set_aside.end()) expected.push_back(photo.id);
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(fresh_analysis(photos), expected) << c.what;
    }
}

TEST(FindExactDuplicates, FilesReadAheadGiveTheDigestsOfHashFile) {
    // Sizes around a read, around the read-ahead's hand-over of 1 MiB, and beyond its whole ring.
    const std::size_t sizes[] = {0, 1, 65'535, 65'536, 65'537, (1u << 20) - 1, 1u << 20, (1u << 20) + 1, (9u << 20) + 3};
    TempDir dir;
    std::vector<std::vector<std::string>> names;
    std::vector<std::string> copies;
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        std::string bytes(sizes[i], '\0');
        // Each byte depends on its position and on the case index, so files of different cases
        // differ from their first byte, and a misplaced or dropped piece changes the digest.
        for (std::size_t b = 0; b < bytes.size(); ++b) bytes[b] = static_cast<char>((b * 131 + i) % 251);
        const std::string stem = "s" + std::to_string(i);
        dir.write(stem + ".jpg", bytes);
        dir.write(stem + " (2).jpg", bytes);
        names.push_back({stem + ".jpg"});
        names.push_back({stem + " (2).jpg"});
    }
    const auto photos = photos_of(dir, names);
    // A settle time of 0 lets every digest stay in the memo, so known can return it below.
    DigestMemo memo(std::chrono::seconds(0));
    const auto ids = find_exact_duplicates(photos, memo);
    ASSERT_TRUE(ids.has_value()) << ids.error();
    // Each size gives one pair, so one photo per pair is set aside and both files of every pair
    // are hashed, the empty pair included.
    EXPECT_EQ(ids->size(), std::size(sizes));
    EXPECT_EQ(memo.files_hashed(), 2 * std::size(sizes));
    for (const PhotoGroup& photo : photos) {
        const fs::path& file = photo.files.front();
        // The memo's digest for each first file, looked up by that file's identity, must equal
        // what hash_file computes alone.
        EXPECT_EQ(memo.known(file, read_identity(file).value()), hash_file(file).value()) << file;
    }
}

TEST(FindExactDuplicates, ReadsOnlyFilesThatMayHaveACopy) {
    TempDir dir;
    dir.write("b.jpg");
    make_fifo(dir / "a.jpg");
    make_fifo(dir / "c.png");
    // The FIFO c.png shares its size with nothing of its extension: only its metadata is read.
    const auto alone = photos_of(dir, {{"b.jpg"}, {"c.png"}});
    EXPECT_EQ(fresh_analysis(alone), std::vector<PhotoId>{});

    DigestMemo memo;
    const auto pair = photos_of(dir, {{"b.jpg"}, {"a.jpg"}});
    // b.jpg and the FIFO a.jpg may be copies, so a.jpg must be read, and that read is refused with
    // its path named.
    EXPECT_EQ(find_exact_duplicates(pair, memo).error(), (dir / "a.jpg").string() + " is not a regular file");
}

TEST(FindExactDuplicates, AFileWithoutMetadataFailsTheAnalysis) {
    TempDir dir;
    dir.write("a.jpg", "a");
    DigestMemo memo;
    const auto photos = photos_of(dir, {{"a.jpg"}, {"gone.png"}});
    // Every listed file's metadata is looked up, so a missing file fails the analysis even though
    // no other .png could be its copy.
    EXPECT_EQ(find_exact_duplicates(photos, memo).error(),
              (dir / "gone.png").string() + ": No such file or directory (os error 2)");
}

TEST(FilesIdentical, ComparesEveryByteAndTheLength) {
    const std::string block(65536, 'p');
    // Three whole 65,536-byte blocks and a short tail, so comparisons cross block edges and end on
    // a partial block.
    const std::string large = block + block + block + "tail";
    std::string last_byte_differs = large;
    last_byte_differs.back() = 'X';
    const struct {
        const char* what;
        std::string kept;
        std::string candidate;
        bool identical;
    } cases[] = {
        {"same bytes over several blocks", large, large, true},
        {"exactly one block", block, block, true},
        {"both empty", "", "", true},
        {"candidate grew", large, large + "+", false},
        {"candidate grew past a block", block, block + "+", false},
        {"candidate shrank", large, large.substr(0, large.size() - 1), false},
        {"candidate empty", large, "", false},
        {"last byte differs", large, last_byte_differs, false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // The kept file comes first and the candidate second; the value is whether every byte and
        // the length agree.
        const auto same = files_identical(dir.write("k.jpg", c.kept), dir.write("c.jpg", c.candidate));
        ASSERT_TRUE(same.has_value()) << c.what << ": " << same.error();
        EXPECT_EQ(*same, c.identical) << c.what;
    }
}

TEST(FilesIdentical, AFileThatCannotBeOpenedIsAnError) {
    TempDir dir;
    const fs::path present = dir.write("a.jpg", "a");
    fs::create_directory(dir / "folder.jpg");
    const std::string gone = (dir / "gone.jpg").string() + ": No such file or directory (os error 2)";
    // A missing file is an error on either side, and a directory gives the not-a-regular-file
    // message.
    EXPECT_EQ(files_identical(dir / "gone.jpg", present).error(), gone);
    EXPECT_EQ(files_identical(present, dir / "gone.jpg").error(), gone);
    EXPECT_EQ(files_identical(present, dir / "folder.jpg").error(), (dir / "folder.jpg").string() + " is not a regular file");
}

TEST(FilesIdentical, ACandidateWhoseReadFailsIsOnlyNotACopy) {
    TempDir dir;
    const fs::path kept = dir.write("a.jpg", "some bytes");
    // A regular file to fstat whose first read fails: nothing is mapped at address 0.
    const fs::path unreadable = "/proc/self/mem";
    const auto probe = files_identical(unreadable, kept);
    if (probe.has_value()) GTEST_SKIP() << "reading " << unreadable << " does not fail here";
    EXPECT_EQ(probe.error(), "/proc/self/mem: Input/output error (os error 5)");  // the kept file's read counts
    const auto same = files_identical(kept, unreadable);
    // With the arguments swapped, the failing read belongs to the candidate, which yields false
    // rather than an error.
    ASSERT_TRUE(same.has_value()) << same.error();
    EXPECT_FALSE(*same);
}

TEST(HashFile, GivesTheSha256OfTheWholeFile) {
    const struct {
        std::string bytes;
        const char* sha256;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        // Exactly what is read ahead in one piece, and more than all the pieces held at once.
        {std::string(1 << 20, 'b'), "e56ec8dc1862be6c09c53620cbc0f00f639de2a51c882745fbbc4e144714b3c2"},
        {std::string((10 << 20) + 1, 'c'), "bf343df63a6f5d078ec89e13942657dde95467982d2a648be0587955ce18295b"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const auto digest = hash_file(dir.write("a.jpg", c.bytes));
        ASSERT_TRUE(digest.has_value()) << digest.error();
        std::string hex;
        // Each byte becomes two lowercase hex digits, high nibble first, to compare with the
        // expected text.
        for (const std::uint8_t byte : *digest) {
            hex += "0123456789abcdef"[byte >> 4];
            hex += "0123456789abcdef"[byte & 15];
        }
        EXPECT_EQ(hex, c.sha256);
    }
}

TEST(DigestMemo, AnUnchangedFolderIsNotReadAgain) {
    TempDir dir;
    const std::string x(5000, 'x');
    dir.write("a.jpg", x);
    dir.write("b.jpg", x);
    dir.write("c.jpg", std::string(5000, 'c'));
    dir.write("d.png", x);
    const auto photos = photos_of(dir, {{"a.jpg"}, {"b.jpg"}, {"c.jpg"}, {"d.png"}});
    DigestMemo memo(std::chrono::seconds(0));
    const auto first = find_exact_duplicates(photos, memo);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(memo.files_hashed(), 3u);  // d.png has no possible copy
    EXPECT_EQ(find_exact_duplicates(photos, memo), first);
    EXPECT_EQ(memo.files_hashed(), 3u);

    // retain keeps only a.jpg's digest, so the next run hashes b.jpg and c.jpg again, taking the
    // count from 3 to 5.
    memo.retain(photos_of(dir, {{"a.jpg"}}));
    EXPECT_EQ(find_exact_duplicates(photos, memo), first);
    EXPECT_EQ(memo.files_hashed(), 5u);
}

TEST(DigestMemo, AChangedFileGivesTheResultOfAFreshAnalysis) {
    const std::string x(5000, 'x');
    const std::string y(5000, 'y');
    const struct {
        const char* what;
        std::string before;  // bytes of b.jpg; a.jpg holds x
        std::string after;
    } cases[] = {
        {"a copy rewritten", x, y},
        {"a file rewritten into a copy", y, x},
    };
    for (const auto& c : cases) {
        TempDir dir;
        dir.write("a.jpg", x);
        const fs::path b = dir.write("b.jpg", c.before);
        const auto photos = photos_of(dir, {{"a.jpg"}, {"b.jpg"}});
        DigestMemo memo(std::chrono::seconds(0));
        // Same size; the timestamp is moved on explicitly, as a rewrite a second later would.
        const auto first = find_exact_duplicates(photos, memo);
        const auto modified = fs::last_write_time(b);
        dir.write("b.jpg", c.after);
        fs::last_write_time(b, modified + std::chrono::seconds(1));
        const auto again = find_exact_duplicates(photos, memo);
        // The remembered digest of b.jpg must not be reused, so the result must match a fresh
        // analysis and differ from the first one.
        EXPECT_EQ(again, fresh_analysis(photos)) << c.what;
        EXPECT_NE(again, first) << c.what;
    }
}

TEST(DigestMemo, AFileChangedTooRecentlyIsReadEveryTime) {
    const struct {
        const char* what;
        std::chrono::hours settle;
        std::chrono::hours mtime_shift;
    } cases[] = {
        {"last write stamped in the future", std::chrono::hours(0), std::chrono::hours(1)},
        {"old last write, recent status change", std::chrono::hours(1), std::chrono::hours(-2)},
    };
    for (const auto& c : cases) {
        TempDir dir;
        dir.write("a.jpg", "same");
        dir.write("b.jpg", "same");
        // The first row stamps both files an hour ahead. The second keeps them two hours old but
        // asks for an hour of settling, which the status change made by the shift itself has not
        // had.
        for (const char* name : {"a.jpg", "b.jpg"}) shift_mtime(dir / name, c.mtime_shift);
        const auto photos = photos_of(dir, {{"a.jpg"}, {"b.jpg"}});
        DigestMemo memo(c.settle);
        for (int round = 0; round < 2; ++round) {
            // Photo 99 is b.jpg, set aside in favour of a.jpg (id 100) in each round.
            EXPECT_EQ(find_exact_duplicates(photos, memo), std::vector<PhotoId>{99}) << c.what;
        }
        // Two files per round over two rounds: neither digest is ever reused.
        EXPECT_EQ(memo.files_hashed(), 4u) << c.what;
    }
}
