// XSETTINGS as desktop settings daemons publish it: the double-click time is found among the
// other settings in either byte order, and malformed bytes give none rather than a wrong number.
#include "window/desktop_settings.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using tolvanex::xsettings_integer;

namespace {

// The property's bytes, as xsettingsd writes them.
class Property {
public:
    explicit Property(bool big_endian) : big_(big_endian) {
        bytes_ = {static_cast<std::uint8_t>(big_endian ? 1 : 0), 0, 0, 0};
        number(7, 4);  // serial
        number(0, 4);  // the count, set as settings are added
    }
    Property& integer(const std::string& name, std::uint32_t value) {
        head(0, name);
        number(value, 4);
        return *this;
    }
    Property& text(const std::string& name, const std::string& value) {
        head(1, name);
        number(static_cast<std::uint32_t>(value.size()), 4);
        append_padded(value);
        return *this;
    }
    Property& colour(const std::string& name) {
        head(2, name);
        for (int i = 0; i < 4; ++i) number(0xffff, 2);
        return *this;
    }
    std::vector<std::uint8_t> bytes() const { return bytes_; }

private:
    void head(std::uint8_t type, const std::string& name) {
        bytes_.push_back(type);
        bytes_.push_back(0);
        number(static_cast<std::uint32_t>(name.size()), 2);
        append_padded(name);
        number(1, 4);  // last change
        ++count_;
        for (int i = 0; i < 4; ++i) {
            const int shift = big_ ? 8 * (3 - i) : 8 * i;
            bytes_[8 + i] = static_cast<std::uint8_t>(count_ >> shift);
        }
    }
    void number(std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) {
            const int shift = big_ ? 8 * (size - 1 - i) : 8 * i;
            bytes_.push_back(static_cast<std::uint8_t>(value >> shift));
        }
    }
    void append_padded(const std::string& text) {
        bytes_.insert(bytes_.end(), text.begin(), text.end());
        while (bytes_.size() % 4 != 0) bytes_.push_back(0);
    }

    bool big_;
    std::uint32_t count_ = 0;
    std::vector<std::uint8_t> bytes_;
};

}  // namespace

TEST(XSettings, TheDoubleClickTimeAmongADesktopsSettingsInEitherByteOrder) {
    for (const bool big : {false, true}) {
        SCOPED_TRACE(big ? "most significant first" : "least significant first");
        Property property(big);
        property.text("Net/ThemeName", "Adwaita")
            .colour("Gtk/Color")
            .integer("Net/DoubleClickDistance", 5)
            .integer("Net/DoubleClickTime", 600)
            .integer("Xft/DPI", 98304);
        EXPECT_EQ(xsettings_integer(property.bytes(), "Net/DoubleClickTime"), 600);
        EXPECT_EQ(xsettings_integer(property.bytes(), "Xft/DPI"), 98304);
        EXPECT_EQ(xsettings_integer(property.bytes(), "Net/DoubleClick"), std::nullopt);
        EXPECT_EQ(xsettings_integer(property.bytes(), "Net/ThemeName"), std::nullopt) << "a string is no integer";
    }
}

TEST(XSettings, MalformedBytesGiveNoSetting) {
    Property property(false);
    property.text("Net/ThemeName", "Adwaita").integer("Net/DoubleClickTime", 250);
    const std::vector<std::uint8_t> whole = property.bytes();
    ASSERT_EQ(xsettings_integer(whole, "Net/DoubleClickTime"), 250);
    // Cut anywhere before the value's end: nothing, and nothing read past the end.
    for (std::size_t size = 0; size < whole.size(); ++size) {
        SCOPED_TRACE(size);
        EXPECT_EQ(xsettings_integer(std::span(whole).first(size), "Net/DoubleClickTime"), std::nullopt);
    }
    std::vector<std::uint8_t> bad_order = whole;
    bad_order[0] = 7;
    EXPECT_EQ(xsettings_integer(bad_order, "Net/DoubleClickTime"), std::nullopt);
    // A count far beyond the bytes, and a string length that would wrap.
    std::vector<std::uint8_t> many = whole;
    many[8] = many[9] = many[10] = many[11] = 0xff;
    EXPECT_EQ(xsettings_integer(many, "Net/Missing"), std::nullopt);
    Property huge(false);
    huge.text("A", "x").integer("Net/DoubleClickTime", 250);
    std::vector<std::uint8_t> wrapped = huge.bytes();
    // The string's length field sits after the header (12), the setting's head (4), its padded
    // name (4) and its serial (4).
    for (int i = 0; i < 4; ++i) wrapped[24 + i] = 0xff;
    EXPECT_EQ(xsettings_integer(wrapped, "Net/DoubleClickTime"), std::nullopt);
}
