/*
 * Checks the path and text helpers against tables of cases. compare_paths must order paths
 * component by component and give the opposite sign when its arguments are swapped. split_name and
 * last_name must take names apart, lower_case and code_point_count must work on UTF-8, and
 * format_text must fill its {} places from left to right.
 */
#include "common/paths.hpp"
#include "common/text.hpp"

#include <gtest/gtest.h>

using namespace tolvanex;

TEST(PathOrder, ComparesComponentByComponent) {
    struct Case {
        const char* a;
        const char* b;
        // Only the sign counts: compare_paths may give any value below or above zero, so both
        // results are folded to -1, 0 or 1 below.
        int expected;  // sign of compare(a, b)
    };
    const Case cases[] = {
        {"a/b/", "a/b", 0},
        {"a//b", "a/b", 0},
        {"a/./b", "a/b", 0},
        {"/x/Z.jpg", "/x/a.jpg", -1},
        {"/x/IMG_10.JPG", "/x/IMG_2.JPG", -1},
        {"/x/a", "/x/a/b", -1},          // a leading part comes first
        {"/x/a b", "/x/a/b", 1},         // ' ' > end of component: components, not bytes
        {"/x/a-b", "/x/a/b", 1},
        {"/a", "a", -1},                 // root before names
        {"./a", "a", -1},                // a leading "." before names
        {"../a", "a", -1},
        {"/x/\xc3\x84", "/x/z", 1},      // code-point order
        {"/x/a.jpg", "/x/A.jpg", 1},     // case-sensitive
    };
    for (const Case& c : cases) {
        const auto order = compare_paths(fs::path(c.a), fs::path(c.b));
        const int sign = order < 0 ? -1 : order > 0 ? 1 : 0;
        EXPECT_EQ(sign, c.expected) << c.a << " vs " << c.b;
        // Swapping the arguments must flip the sign, so each row also checks that the order is
        // antisymmetric; a row expecting 0 expects 0 both ways.
        const auto reverse = compare_paths(fs::path(c.b), fs::path(c.a));
        EXPECT_EQ(reverse < 0 ? -1 : reverse > 0 ? 1 : 0, -c.expected) << c.b << " vs " << c.a;
    }
    EXPECT_TRUE(paths_equal("a/b/", "a/b"));
}

TEST(NameParts, SplitsStemAndExtension) {
    struct Case {
        const char* name;
        const char* stem;
        const char* extension;
        bool has_extension;
    };
    // has_extension tells a trailing dot apart from no dot at all: "x." gives an empty extension
    // but true. A name whose only dot leads it, such as ".jpg", keeps the whole name as its stem.
    const Case cases[] = {
        {"a.b.NEF", "a.b", "NEF", true}, {"x.", "x", "", true},   {".a.jpg", ".a", "jpg", true},
        {".jpg", ".jpg", "", false},     {"README", "README", "", false}, {"..", "..", "", false},
        {"x.tar.jpg", "x.tar", "jpg", true},
    };
    for (const Case& c : cases) {
        const NameParts parts = split_name(c.name);
        EXPECT_EQ(parts.stem, c.stem) << c.name;
        EXPECT_EQ(parts.extension, c.extension) << c.name;
        EXPECT_EQ(parts.has_extension, c.has_extension) << c.name;
    }
}

TEST(NameParts, LastName) {
    EXPECT_EQ(last_name("/a/b.jpg"), "b.jpg");
    EXPECT_EQ(last_name("/a/b/"), "b");
    // A root, or a path ending in "..", has no last name, so the empty string comes back.
    EXPECT_EQ(last_name("/"), "");
    EXPECT_EQ(last_name("a/.."), "");
}

TEST(Text, LowerCaseUsesFullUnicodeMapping) {
    EXPECT_EQ(lower_case("IMG_1"), "img_1");
    EXPECT_EQ(lower_case("\xc3\x84" "BC"), "\xc3\xa4" "bc");                // ÄBC
    EXPECT_EQ(lower_case("\xce\x9f\xce\xa3"), "\xce\xbf\xcf\x82");          // ΟΣ: final sigma
    EXPECT_EQ(lower_case("\xc4\xb0"), "i\xcc\x87");                         // İ maps to two code points
    EXPECT_EQ(lower_case("A\xff"), "a\xef\xbf\xbd");                        // invalid UTF-8 becomes U+FFFD
}

TEST(Text, CountsCodePoints) {
    EXPECT_EQ(code_point_count(""), 0u);
    EXPECT_EQ(code_point_count("abc"), 3u);
    EXPECT_EQ(code_point_count("\xc3\xa4\xf0\x9f\x93\xb7"), 2u);  // ä and a camera emoji
}

#include "common/text_format.hpp"

TEST(Text, FormatFillsPlacesInOrder) {
    EXPECT_EQ(format_text("Cannot open {}: {}", std::string("/x"), "gone"), "Cannot open /x: gone");
    EXPECT_EQ(format_text("{} (os error {})", "No such file", 2), "No such file (os error 2)");
    // Places beyond the given values stay as a literal {}, and values beyond the places are
    // dropped.
    EXPECT_EQ(format_text("{} and {}", "one"), "one and {}");
    EXPECT_EQ(format_text("none", "extra"), "none");
}
