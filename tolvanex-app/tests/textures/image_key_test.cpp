/*
 * Checks that ImageKey orders and compares equal exactly as compare_paths does, for every pair of
 * awkward paths, and that the size only breaks ties between equal paths.
 */
#include "textures/image_key.hpp"

#include <gtest/gtest.h>

#include "common/paths.hpp"

using namespace tolvanex;

namespace {

// Collapses an ordering to -1, 0 or 1 so it can be compared as an int.
int sign(std::strong_ordering order) { return order < 0 ? -1 : order > 0 ? 1 : 0; }

}  // namespace

TEST(ImageKey, OrdersAndMatchesLikeThePathOrder) {
    const char* paths[] = {
        "a/b",   "a//b",    "a/b/",   "a/./b", "a.b/c",   "a b/c", "a-b",  "a/b/c", "/a",   "a",
        "./a",   "../a",    "/x/Z",   "/x/a",  "/x/a\x01", "/x/\xc3\x84", "/x/IMG_10", "/x/IMG_2", "/", "",
    };
    for (const char* a : paths) {
        for (const char* b : paths) {
            // compare_paths is the reference for each ordered pair, including each path with
            // itself.
            const int expected = sign(compare_paths(fs::path(a), fs::path(b)));
            EXPECT_EQ(sign(ImageKey(a, 256) <=> ImageKey(b, 256)), expected) << '"' << a << "\" vs \"" << b << '"';
            EXPECT_EQ(ImageKey(a, 256) == ImageKey(b, 256), expected == 0) << a << " vs " << b;
        }
    }
}

TEST(ImageKey, SizeDecidesAfterThePath) {
    EXPECT_EQ(ImageKey("a//b", 256), ImageKey("a/b", 256));
    EXPECT_NE(ImageKey("a/b", 0), ImageKey("a/b", 256));
    // The path is compared first: a/b comes before a/c whatever the sizes.
    EXPECT_LT(ImageKey("a/b", 4096), ImageKey("a/c", 0));
    EXPECT_LT(ImageKey("a/b", 0), ImageKey("a/b", 256));
}
