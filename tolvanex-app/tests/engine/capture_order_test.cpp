/*
 * Checks sort_listing, which reorders photos by the capture time probed for each photo's first
 * file and then by that first path. It also sets each photo's aspect from the same probe. Helpers
 * build listings of photo groups from short names and probes for those names, then read back the
 * ids and aspects in sorted order.
 */
#include "engine/capture_order.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace tolvanex;

namespace {

// One photo per name (a "+" joins the files of one photo), ids in order of the names.
std::vector<PhotoGroup> listing(const std::vector<std::string>& names) {
    std::vector<PhotoGroup> photos;
    for (const std::string& name : names) {
        PhotoGroup photo;
        std::size_t start = 0;
        // Each '+' ends one file name, and the part after the last '+' is added below, so
        // "a.CR2+a.JPG" gives two files and a name without '+' gives one.
        for (std::size_t plus; (plus = name.find('+', start)) != std::string::npos; start = plus + 1) {
            photo.files.push_back("/f/" + name.substr(start, plus - start));
        }
        photo.files.push_back("/f/" + name.substr(start));
        // Ids are positions in the names list, so the expected orders name photos by where they
        // were listed.
        photo.id = photos.size();
        photos.push_back(photo);
    }
    return photos;
}

PhotoProbe probe(const std::string& name, std::int64_t time, float aspect = 1.5f) {
    return PhotoProbe{"/f/" + name, time, aspect};
}

std::vector<PhotoId> ids(const std::vector<PhotoGroup>& photos) {
    std::vector<PhotoId> result;
    for (const PhotoGroup& photo : photos) result.push_back(photo.id);
    return result;
}

std::vector<float> aspects(const std::vector<PhotoGroup>& photos) {
    std::vector<float> result;
    for (const PhotoGroup& photo : photos) result.push_back(photo.aspect);
    return result;
}

}  // namespace

TEST(SortListing, OrdersByCaptureTimeThenFirstPath) {
    const struct {
        const char* what;
        std::vector<std::string> names;
        std::vector<PhotoProbe> probes;
        std::vector<PhotoId> order;
    } cases[] = {
        {"no probes: path order", {"a.jpg", "Z.jpg", "B.jpg"}, {}, {2, 1, 0}},
        {"same second: path order, code points",
         {"a.jpg", "B.jpg", "A.jpg"},
         {probe("a.jpg", 9), probe("B.jpg", 9), probe("A.jpg", 9)},
         {2, 1, 0}},
        {"negative before unprobed (0) before positive",
         {"pos.jpg", "none.jpg", "neg.jpg"},
         {probe("pos.jpg", 5), probe("neg.jpg", -5)},
         {2, 1, 0}},
        {"names are not numbers", {"IMG_002.jpg", "IMG_0010.jpg"}, {}, {1, 0}},
        {"the later of two probes of one path counts",
         {"a.jpg", "b.jpg"},
         {probe("a.jpg", 1), probe("b.jpg", 5), probe("a.jpg", 9)},
         {1, 0}},
        {"a probe of a second file changes nothing",
         {"a.CR2+a.JPG", "b.jpg"},
         {probe("a.JPG", 9), probe("b.jpg", 5)},
         {0, 1}},
        {"a longer cycle", {"1", "2", "3", "4", "5"},
         {probe("1", 4), probe("2", 1), probe("3", 5), probe("4", 2), probe("5", 3)},
         {1, 3, 4, 0, 2}},
    };
    // Each case is sorted twice: sorting an already sorted listing with the same probes must keep
    // it, so the order rests on the probes and paths and not on the incoming order.
    for (const auto& c : cases) {
        std::vector<PhotoGroup> photos = listing(c.names);
        sort_listing(photos, c.probes);
        EXPECT_EQ(ids(photos), c.order) << c.what;
        // Applying the same probes again changes nothing.
        sort_listing(photos, c.probes);
        EXPECT_EQ(ids(photos), c.order) << c.what << ", applied twice";
    }
}

TEST(SortListing, GivesAspectsByFirstPathAndKeepsFilesWithTheirPhoto) {
    std::vector<PhotoGroup> photos = listing({"a.CR2+a.JPG", "b.png", "c.gif"});
    // Photo 2 is c.gif, which no probe names, so it keeps this aspect; the probe of gone.jpg
    // matches no photo and changes nothing.
    photos[2].aspect = 0.5f;  // no probe: kept as it is
    sort_listing(photos, {probe("b.png", 1, 0.75f), probe("a.CR2", 2, 1.25f), probe("a.JPG", 0, 9.0f),
                          probe("gone.jpg", -9, 3.0f)});
    // a.CR2 is photo 0's first file, so its time 2 and aspect 1.25 count while the probe of a.JPG,
    // at time 0 with aspect 9, does not. The unprobed c.gif sorts as time 0, ahead of b.png at 1.
    EXPECT_EQ(ids(photos), (std::vector<PhotoId>{2, 1, 0}));
    EXPECT_EQ(aspects(photos), (std::vector<float>{0.5f, 0.75f, 1.25f}));
    EXPECT_EQ(photos[2].files, (std::vector<fs::path>{"/f/a.CR2", "/f/a.JPG"}));

    std::vector<PhotoGroup> one = listing({"x.jpg"});
    sort_listing(one, {probe("x.jpg", 3, 0.8f)});
    EXPECT_EQ(aspects(one), (std::vector<float>{0.8f}));

    std::vector<PhotoGroup> none;
    sort_listing(none, {probe("x.jpg", 3)});
    EXPECT_TRUE(none.empty());
}
