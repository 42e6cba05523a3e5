#pragma once
// The desktop's settings that the window follows, from XSETTINGS: the settings daemon of the
// desktop (GNOME, Xfce, MATE, LXDE; xsettingsd) owns the screen's _XSETTINGS_S<n> selection and
// keeps the settings in a property of its window. Reading them asks the X server only, never the
// daemon, so a daemon that hangs cannot stall the frame loop. X11 stays inside desktop_settings.cpp.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tolvanex {

// GTK's double-click time, for a desktop without a settings daemon.
inline constexpr std::chrono::milliseconds default_double_click_time{400};

// An integer setting of an XSETTINGS property's bytes; none when it is missing, of another type,
// or the bytes are malformed.
std::optional<std::int32_t> xsettings_integer(std::span<const std::uint8_t> property, std::string_view name);

class DesktopSettings {
public:
    // Reads the settings as they are now; without an X display the defaults stand.
    DesktopSettings();

    // Reads them again (the daemon may have changed them, started or gone).
    void refresh();

    std::chrono::milliseconds double_click_time() const { return double_click_time_; }

private:
    void* display_ = nullptr;
    std::chrono::milliseconds double_click_time_ = default_double_click_time;
};

}  // namespace tolvanex
