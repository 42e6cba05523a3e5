#pragma once
// The window's state on its way back from full screen. The window manager gives it back in steps
// of its own: Openbox drops the maximized state while the window is full screen, shows it at the
// full screen's size first and maximizes it again after. Until the rectangles and states have held
// still for a while they are the manager's steps, not the user's window.
#include <chrono>
#include <optional>

#include "window/viewport.hpp"

namespace tolvanex {

class StateSettling {
public:
    using Clock = std::chrono::steady_clock;
    // How long the window must hold still after full screen.
    static constexpr Clock::duration quiet = std::chrono::milliseconds(600);

    // True while `info` shows the window full screen, or back from it and not yet held still for
    // `quiet`.
    bool settling(const ViewportInfo& info, Clock::time_point now);
    // While settling: the time until the window counts as settled if nothing changes.
    std::optional<Clock::duration> left(Clock::time_point now) const;

private:
    bool after_fullscreen_ = false;
    ViewportInfo last_;
    Clock::time_point changed_at_{};
};

}  // namespace tolvanex
