/*
 * Checks how opening a folder fills EngineState. Photos are listed from the canonical folder, each
 * keyed by the path of its first file, with ids given in order of first sight and kept, along with
 * catalogue state, across later opens of any folder. A failed open leaves the state as it was.
 * resume_index finds a saved photo in a listing, else falls back to a clamped saved index.
 */
#include "engine/open_folder.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

using namespace tolvanex;
using tolvanex::testing::TempDir;

namespace {

// The listing as (first file name, id) pairs.
std::vector<std::pair<std::string, PhotoId>> listing(const EngineState& state) {
    std::vector<std::pair<std::string, PhotoId>> result;
    // Only the first file is taken, since its path is what the photo's id belongs to.
    for (const PhotoGroup& photo : state.photos) result.emplace_back(photo.files.front().filename().string(), photo.id);
    return result;
}

using Listing = std::vector<std::pair<std::string, PhotoId>>;

}  // namespace

TEST(OpenFolder, GivesIdsInOrderOfFirstSightAndKeepsThemAcrossFolders) {
    TempDir x, y;
    for (const char* name : {"A.JPG", "B.CR2", "B.JPG", "C.PNG"}) x.write(name);
    for (const char* name : {"D.JPG", "E.JPG"}) y.write(name);
    EngineState state;

    ASSERT_EQ(open_folder(state, x.path()), std::nullopt);
    // B.CR2 and B.JPG are one photo, keyed by B.CR2, which sorts first.
    EXPECT_EQ(listing(state), (Listing{{"A.JPG", 0}, {"B.CR2", 1}, {"C.PNG", 2}}));
    EXPECT_EQ(state.photos[1].files.size(), 2u);
    EXPECT_EQ(state.folder, fs::canonical(x.path()));
    ASSERT_EQ(state.catalogue.states.size(), 3u);
    for (const auto& [id, photo] : state.catalogue.states) {
        EXPECT_EQ(photo.id, id);
        EXPECT_EQ(photo.rotation, 0);
        EXPECT_EQ(photo.decision, Decision::unsorted);
    }
    // A rotation set here must survive opening y and coming back to x.
    state.catalogue.states[1] = PhotoState{1, 3, Decision::unsorted};

    ASSERT_EQ(open_folder(state, y.path()), std::nullopt);
    // Ids continue from 3, and x's catalogue entries stay although x is no longer listed.
    EXPECT_EQ(listing(state), (Listing{{"D.JPG", 3}, {"E.JPG", 4}}));
    EXPECT_EQ(state.folder, fs::canonical(y.path()));

    x.write("0.JPG");  // sorts first, still gets the next new id
    ASSERT_EQ(open_folder(state, x.path()), std::nullopt);
    // 0.JPG is listed first but gets 5, the next unused id; A to C find their old ids by path.
    EXPECT_EQ(listing(state), (Listing{{"0.JPG", 5}, {"A.JPG", 0}, {"B.CR2", 1}, {"C.PNG", 2}}));
    // Six ids in all: three from x, two from y and one new.
    EXPECT_EQ(state.photo_ids.size(), 6u);
    EXPECT_EQ(state.catalogue.states.size(), 6u);
    EXPECT_EQ(state.catalogue.states[1].rotation, 3);
}

TEST(OpenFolder, AnIdBelongsToThePathOfThePhotosFirstFile) {
    TempDir dir;
    dir.write("IMG_1.JPG");
    dir.write("IMG_2.JPG");
    EngineState state;
    ASSERT_EQ(open_folder(state, dir.path()), std::nullopt);
    ASSERT_EQ(listing(state), (Listing{{"IMG_1.JPG", 0}, {"IMG_2.JPG", 1}}));

    // A raw file that sorts after the JPEG leaves the first file, and so the id, as it was.
    dir.write("IMG_1.NEF");
    ASSERT_EQ(open_folder(state, dir.path()), std::nullopt);
    EXPECT_EQ(listing(state), (Listing{{"IMG_1.JPG", 0}, {"IMG_2.JPG", 1}}));

    // One that sorts first keys the photo anew; the old id stays known but unlisted.
    dir.write("IMG_2.CR2");
    ASSERT_EQ(open_folder(state, dir.path()), std::nullopt);
    EXPECT_EQ(listing(state), (Listing{{"IMG_1.JPG", 0}, {"IMG_2.CR2", 2}}));
    EXPECT_EQ(state.photo_ids.size(), 3u);

    // Sorted away by hand and put back: the old id comes back with its decision.
    state.catalogue.states[0].decision = Decision::kept;
    // With IMG_1.JPG gone, IMG_1.NEF becomes the first file, a path never seen, so it gets the new
    // id 3.
    fs::rename(dir / "IMG_1.JPG", dir / "elsewhere");
    ASSERT_EQ(open_folder(state, dir.path()), std::nullopt);
    EXPECT_EQ(listing(state), (Listing{{"IMG_1.NEF", 3}, {"IMG_2.CR2", 2}}));
    // With IMG_1.JPG back, the photo is keyed by its old path again and finds id 0 and its
    // decision.
    fs::rename(dir / "elsewhere", dir / "IMG_1.JPG");
    ASSERT_EQ(open_folder(state, dir.path()), std::nullopt);
    EXPECT_EQ(listing(state), (Listing{{"IMG_1.JPG", 0}, {"IMG_2.CR2", 2}}));
    EXPECT_EQ(state.catalogue.states[0].decision, Decision::kept);
}

TEST(OpenFolder, ListsTheCanonicalFolder) {
    TempDir dir;
    dir.write("photos/a.jpg");
    fs::create_directory_symlink(dir / "photos", dir / "link");
    EngineState state;
    // Through a symlink, a ".." and a trailing slash, the state still holds fs::canonical of the
    // folder and lists files under that form.
    ASSERT_EQ(open_folder(state, dir / "link" / ".." / "link/"), std::nullopt);
    const fs::path canonical = fs::canonical(dir / "photos");
    EXPECT_EQ(state.folder, canonical);
    ASSERT_EQ(state.photos.size(), 1u);
    EXPECT_EQ(state.photos[0].files.front(), canonical / "a.jpg");

    TempDir empty;
    // An empty folder opens without error and empties the listing.
    ASSERT_EQ(open_folder(state, empty.path()), std::nullopt);
    EXPECT_EQ(state.folder, fs::canonical(empty.path()));
    EXPECT_TRUE(state.photos.empty());
}

TEST(OpenFolder, AFailedOpenChangesNothing) {
    TempDir dir;
    dir.write("photos/a.jpg");
    const fs::path file = dir.write("photos/b.jpg");
    fs::create_directory_symlink(dir / "photos", dir / "link");
    const fs::path canonical_file = fs::canonical(file);
    // A missing path fails under its name as given; a file reached through the link fails under
    // its canonical name.
    const struct {
        fs::path path;
        std::string error;
    } cases[] = {
        {dir / "gone", "Cannot open " + (dir / "gone").string() + ": No such file or directory (os error 2)"},
        // A file canonicalises, then cannot be listed: the error shows the canonical path.
        {dir / "link/b.jpg", "Cannot open " + canonical_file.string() + ": Not a directory (os error 20)"},
    };
    for (const auto& c : cases) {
        EngineState state;
        // Each case starts from a successful open, so there is state that must survive.
        ASSERT_EQ(open_folder(state, dir / "photos"), std::nullopt);
        const fs::path folder = *state.folder;
        EXPECT_EQ(open_folder(state, c.path), c.error);
        EXPECT_EQ(state.folder, folder);
        EXPECT_EQ(listing(state), (Listing{{"a.jpg", 0}, {"b.jpg", 1}}));
        EXPECT_EQ(state.photo_ids.size(), 2u);
        EXPECT_EQ(state.catalogue.states.size(), 2u);
    }
}

TEST(ResumeIndex, FindsThePhotoElseClampsTheSavedIndex) {
    std::vector<PhotoGroup> photos;
    for (int i = 0; i < 6; ++i) {
        const std::string stem = "/p/" + std::to_string(i);
        photos.push_back(PhotoGroup{{stem + ".CR2", stem + ".JPG"}, PhotoId(i), 1.5f});
    }
    const std::vector<PhotoGroup> five(photos.begin(), photos.begin() + 5);
    // A match on any file of a group gives that group's position; a folder that differs as a path,
    // even only by case, gives none; a photo not found gives the saved index, at most the last
    // position, so 7 with five photos gives 4.
    const struct {
        Resume resume;
        fs::path folder;
        const std::vector<PhotoGroup>* photos;
        std::optional<std::size_t> expected;
    } cases[] = {
        {{"/p", "/p/5.JPG", 0, 0.5f}, "/p", &photos, 5},    // the second file of the group counts
        {{"/p/", "/p/3.CR2", 0, 0.f}, "/p", &photos, 3},    // equal component by component
        {{"/p", "/p/9.JPG", 7, 0.f}, "/p", &five, 4},       // clamped to the last position
        {{"/p", "/p/9.JPG", 2, 0.f}, "/p", &five, 2},
        {{"/q", "/p/1.JPG", 1, 0.f}, "/p", &photos, std::nullopt},
        {{"/P", "/p/1.JPG", 1, 0.f}, "/p", &photos, std::nullopt},  // case counts
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resume_index(c.resume, c.folder, *c.photos), c.expected) << c.resume.photo;
    }
    // An empty listing has no position to clamp to, so even a matching folder gives none.
    EXPECT_EQ(resume_index({"/p", "/p/1.JPG", 0, 0.f}, "/p", {}), std::nullopt);
}
