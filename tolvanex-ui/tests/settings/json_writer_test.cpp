/*
 * Tests of the JSON writing helpers. append_json_float writes the shortest digits that read back
 * to the same float: plain form for magnitudes from 1e-6 up to below 1e13, exponent form outside
 * that range, and null for non-finite values. append_json_string escapes only what JSON requires.
 * JsonWriter lays out nested containers at two spaces per level.
 */
#include "settings/json_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

using namespace tolvanex;

namespace {

// Both helpers append to a fresh string, so the result is exactly what one call writes.
std::string float_text(float value) {
    std::string out;
    append_json_float(out, value);
    return out;
}

std::string string_text(std::string_view value) {
    std::string out;
    append_json_string(out, value);
    return out;
}

}  // namespace

TEST(JsonFloat, ShortestFormInPlainOrExponentNotation) {
    const struct {
        float value;
        const char* text;
    } cases[] = {
        {190.0f, "190.0"},
        {1240.0f, "1240.0"},
        {0.25f, "0.25"},
        {0.0f, "0.0"},
        {-0.0f, "-0.0"},
        {-2.5f, "-2.5"},
        {0.1f, "0.1"},
        {1.1f, "1.1"},
        {123456.789f, "123456.79"},
        {16777216.0f, "16777216.0"},
        {1e12f, "1000000000000.0"},
        {1e-6f, "0.000001"},          // the smallest plain magnitude
        {1.5e-6f, "0.0000015"},
        {9.9e-7f, "9.9e-7"},          // just below: exponent form
        {1e-7f, "1e-7"},
        {1e13f, "1e13"},              // the first exponent form upwards
        {1.5e13f, "1.5e13"},
        {-1.5e13f, "-1.5e13"},
        {3.4028235e38f, "3.4028235e38"},
        {std::numeric_limits<float>::denorm_min(), "1e-45"},
        {std::numeric_limits<float>::infinity(), "null"},
        {std::numeric_limits<float>::quiet_NaN(), "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(float_text(c.value), c.text) << c.text;
}

TEST(JsonFloat, EveryTextReadsBackAsTheSameFloatWithNoExtraDigits) {
    // A fixed seed keeps the 20000 random bit patterns the same on every run; patterns that are
    // infinity or NaN are skipped.
    std::mt19937 random(7);
    for (int i = 0; i < 20000; ++i) {
        std::uint32_t bits = random();
        float value;
        std::memcpy(&value, &bits, sizeof value);
        if (!std::isfinite(value)) continue;
        const std::string text = float_text(value);
        float back = 0;
        // from_chars must take the whole text and give identical bits, so -0.0 and 0.0 would not
        // count as equal.
        const auto result = std::from_chars(text.data(), text.data() + text.size(), back);
        ASSERT_EQ(result.ec, std::errc{}) << text;
        ASSERT_EQ(result.ptr, text.data() + text.size()) << text;
        ASSERT_EQ(std::memcmp(&back, &value, sizeof value), 0) << text;

        // As many significant digits as the shortest form, no more.
        char shortest[32];
        // to_chars with a format and no precision gives the shortest form that reads back, as
        // d.ddde±x; its digits before 'e' are the reference.
        const auto end = std::to_chars(shortest, shortest + 32, value, std::chars_format::scientific).ptr;
        const std::string_view mantissa(shortest, static_cast<std::size_t>(std::find(shortest, end, 'e') - shortest));
        // Keeps only the digits and drops leading zeros, so "0.0000015" gives "15".
        const auto digits = [](std::string_view s) {
            std::string d;
            for (char c : s) {
                if (c >= '0' && c <= '9') d += c;
            }
            const auto first = d.find_first_not_of('0');
            return first == std::string::npos ? std::string() : d.substr(first);
        };
        std::string written = text.substr(0, text.find('e'));
        std::string significant = digits(written);
        // In plain form, "190.0" gives the digits "1900", and trailing-zero stripping reduces them
        // to "19". That matches the reference "1.9e2", whose trailing zeros are stripped the same
        // way below.
        if (written.find('.') != std::string::npos && text.find('e') == std::string::npos) {
            // Plain form: trailing zeros of a whole number and its ".0" are not significant.
            while (!significant.empty() && significant.back() == '0') significant.pop_back();
        }
        std::string expected = digits(mantissa);
        while (!expected.empty() && expected.back() == '0') expected.pop_back();
        ASSERT_EQ(significant, expected) << text;
    }
}

TEST(JsonString, EscapesOnlyWhatJsonRequires) {
    const struct {
        std::string value;
        const char* text;
    } cases[] = {
        {"plain", R"("plain")"},
        {"C:\\Photos\\2024", R"("C:\\Photos\\2024")"},
        {"say \"cheese\"", R"("say \"cheese\"")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"\x0b\x1b", R"("\u000b\u001b")"},
        {"\x7f /", "\"\x7f /\""},
        {"Fotos \xc3\xa9t\xc3\xa9 \xe2\x80\xa6", "\"Fotos \xc3\xa9t\xc3\xa9 \xe2\x80\xa6\""},
    };
    for (const auto& c : cases) EXPECT_EQ(string_text(c.value), c.text) << c.text;
}

// Empty containers stay on one line as {} or []. Members and elements end with a comma except the
// last, and the text has no final newline. The largest uint64 is written in full.
TEST(JsonWriter, LaysOutNestedContainersTwoSpacesPerLevel) {
    JsonWriter out;
    out.begin_object();
    out.key("a");
    out.number(std::uint64_t{18446744073709551615u});
    out.key("empty");
    out.begin_object();
    out.end_object();
    out.key("none");
    out.begin_array();
    out.end_array();
    out.key("list");
    out.begin_array();
    out.number(1.5f);
    out.begin_object();
    out.key("b");
    out.boolean(true);
    out.end_object();
    out.null();
    out.end_array();
    out.key("s");
    out.string("x");
    out.end_object();
    EXPECT_EQ(out.text(),
              "{\n"
              "  \"a\": 18446744073709551615,\n"
              "  \"empty\": {},\n"
              "  \"none\": [],\n"
              "  \"list\": [\n"
              "    1.5,\n"
              "    {\n"
              "      \"b\": true\n"
              "    },\n"
              "    null\n"
              "  ],\n"
              "  \"s\": \"x\"\n"
              "}");
}
