/*
 * Reads the desktop's double-click time from the XSETTINGS property of the window that owns the
 * screen's settings selection. refresh resets the time to the default, finds the selection's
 * owner, fetches the property's bytes from the X server with X errors silenced, and hands them to
 * xsettings_integer, which walks the serialized settings with the Bytes reader. A missing owner,
 * malformed bytes or a value outside the accepted range leaves the default in place. The
 * constructor takes GLFW's X display and refreshes once; without a display every refresh keeps the
 * default.
 */
#include "window/desktop_settings.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

#include <string>
#include <vector>

namespace tolvanex {

namespace {

// The property's size limit: a desktop's settings take a few kilobytes.
constexpr long max_property_bytes = 256 * 1024;

// A double-click time outside this range is a broken setting: the default stands.
constexpr std::int32_t shortest_double_click_ms = 50;
constexpr std::int32_t longest_double_click_ms = 5000;

// A forward cursor over the property's bytes; a read that asks for more bytes than remain fails
// and consumes nothing, so a truncated property ends parsing instead of reading past its end.
class Bytes {
public:
    Bytes(std::span<const std::uint8_t> data, bool big_endian) : data_(data), big_endian_(big_endian) {}

    bool skip(std::size_t count) {
        // The subtraction cannot wrap: at_ only grows by counts already checked against what
        // remains.
        if (count > data_.size() - at_) return false;
        at_ += count;
        return true;
    }
    // Builds an unsigned number from up to four bytes, most significant first: with little-endian
    // bytes 34 12 and size 2, index 1 is read before index 0, giving 0x1234.
    std::optional<std::uint32_t> number(std::size_t size) {
        if (size > data_.size() - at_) return std::nullopt;
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < size; ++i) {
            const std::uint32_t byte = data_[at_ + (big_endian_ ? i : size - 1 - i)];
            value = (value << 8) | byte;
        }
        at_ += size;
        return value;
    }
    std::optional<std::string_view> text(std::size_t size) {
        if (size > data_.size() - at_) return std::nullopt;
        // The view points into the property buffer and is valid only while that buffer lives.
        const std::string_view value(reinterpret_cast<const char*>(data_.data() + at_), size);
        at_ += size;
        return value;
    }

private:
    std::span<const std::uint8_t> data_;
    bool big_endian_;
    std::size_t at_ = 0;
};

// Rounds up to a multiple of four, the alignment of names and strings in the property: 5 gives 8,
// and 8 stays 8.
std::size_t padded(std::size_t size) { return (size + 3) / 4 * 4; }

int ignore_error(Display*, XErrorEvent*) { return 0; }

}  // namespace

std::optional<std::int32_t> xsettings_integer(std::span<const std::uint8_t> property, std::string_view name) {
    if (property.size() < 12) return std::nullopt;
    // The first byte names the byte order: 0 least significant first, 1 most.
    if (property[0] > 1) return std::nullopt;
    Bytes in(property, property[0] == 1);
    in.skip(8);  // byte order, padding, serial
    // The 12-byte header is the order byte, three padding bytes, a 4-byte serial and this count of
    // settings; the size check above lets the skip succeed.
    const auto count = in.number(4);
    if (!count) return std::nullopt;
    // Each setting is a type byte, an unused byte, a 2-byte name length, the name padded to four
    // bytes and a 4-byte serial, then a value laid out by its type; the first setting with the
    // name decides.
    for (std::uint32_t i = 0; i < *count; ++i) {
        const auto type = in.number(1);
        if (!type || !in.skip(1)) return std::nullopt;
        const auto name_size = in.number(2);
        if (!name_size) return std::nullopt;
        const auto setting = in.text(*name_size);
        if (!setting || !in.skip(padded(*name_size) - *name_size) || !in.skip(4)) return std::nullopt;  // + serial
        switch (*type) {
            case 0: {  // an integer
                const auto value = in.number(4);
                if (!value) return std::nullopt;
                if (*setting == name) return static_cast<std::int32_t>(*value);
                break;
            }
            case 1: {  // a string
                const auto size = in.number(4);
                if (!size || !in.skip(padded(*size))) return std::nullopt;
                // The name exists but holds no integer, so the search ends here rather than
                // looking further.
                if (*setting == name) return std::nullopt;
                break;
            }
            case 2:  // a colour: four 16-bit numbers
                if (!in.skip(8)) return std::nullopt;
                if (*setting == name) return std::nullopt;
                break;
            // An unknown type has a value of unknown size, so the settings after it cannot be
            // found.
            default: return std::nullopt;
        }
    }
    return std::nullopt;
}

DesktopSettings::DesktopSettings() : display_(glfwGetX11Display()) { refresh(); }

void DesktopSettings::refresh() {
    // Reset first, so a daemon that has gone, or a setting now missing or out of range, brings
    // back the default.
    double_click_time_ = default_double_click_time;
    auto* display = static_cast<Display*>(display_);
    if (display == nullptr) return;
    const std::string selection = "_XSETTINGS_S" + std::to_string(DefaultScreen(display));
    const Atom selection_atom = XInternAtom(display, selection.c_str(), False);
    const ::Window owner = XGetSelectionOwner(display, selection_atom);
    if (owner == None) return;
    const Atom property = XInternAtom(display, "_XSETTINGS_SETTINGS", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The owner may be gone by now: Xlib's own handler would end the program on that error.
    XSync(display, False);
    // The first XSync lets errors from earlier requests reach the previous handler; the second
    // waits for this request's reply or error while ignore_error is installed.
    const auto previous = XSetErrorHandler(ignore_error);
    // The length is counted in 32-bit units, so this asks for at most max_property_bytes.
    const int status = XGetWindowProperty(display, owner, property, 0, max_property_bytes / 4, False, property, &type,
                                          &format, &count, &after, &data);
    XSync(display, False);
    XSetErrorHandler(previous);
    if (status != Success) return;
    // A property larger than the limit, where after is nonzero, or one not made of 8-bit data is
    // not parsed.
    if (data != nullptr && format == 8 && after == 0) {
        const auto value = xsettings_integer(std::span<const std::uint8_t>(data, count), "Net/DoubleClickTime");
        if (value && *value >= shortest_double_click_ms && *value <= longest_double_click_ms) {
            double_click_time_ = std::chrono::milliseconds(*value);
        }
    }
    // Freed whenever the fetch returned data, whatever its format.
    if (data != nullptr) XFree(data);
}

}  // namespace tolvanex
