/*
 * Tests that drawn_text returns text of up to max_drawn_bytes unchanged and shortens longer text
 * by putting an ellipsis in place of its middle, keeping both ends and never splitting a UTF-8
 * character.
 */
#include "drawn_text.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace tolvanex;

TEST(DrawnText, ElidesTheMiddleOfLongTextsAtCharacterBoundaries) {
    const std::string fits(max_drawn_bytes, 'a');
    EXPECT_EQ(drawn_text(fits), fits);

    const std::string path = "/photos" + std::string(100'000, 'x') + "/IMG_0001.CR3";
    const std::string shown = drawn_text(path);
    EXPECT_LE(shown.size(), max_drawn_bytes);
    EXPECT_TRUE(shown.starts_with("/photosxxx"));
    EXPECT_TRUE(shown.ends_with("xxx/IMG_0001.CR3"));
    // The ellipsis sits between kept x characters, so the cut falls inside the long run rather
    // than at either end.
    EXPECT_NE(shown.find("x\u2026x"), std::string::npos);

    // Two-byte characters throughout: neither cut splits one, whichever byte the halves end at.
    for (const std::string& pad : {std::string(), std::string("a")}) {
        // The optional one-byte pad shifts every two-byte character between even and odd offsets,
        // so the byte where each half would end lands on both kinds of boundary.
        const std::string accented = pad + [] {
            std::string text;
            for (int i = 0; i < 20'000; ++i) text += "\xC3\xA9";
            return text;
        }();
        const std::string elided = drawn_text(accented);
        EXPECT_LE(elided.size(), max_drawn_bytes);
        const std::size_t mark = elided.find("\u2026");
        ASSERT_NE(mark, std::string::npos);
        // U+2026 takes three bytes in UTF-8, so the kept tail starts at mark + 3; it must open
        // with the lead byte 0xC3, and the head must close with the continuation byte 0xA9.
        const std::string after = elided.substr(mark + 3);
        EXPECT_EQ(static_cast<unsigned char>(after[0]), 0xC3u);
        EXPECT_EQ(static_cast<unsigned char>(elided[mark - 1]), 0xA9u);
    }
}
