/*
 * Records when the reported rectangles and states last changed and raises a flag while the window
 * is full screen. Once the window has left full screen, the flag drops only after the state has
 * held still for `quiet`. `settling` must be fed every frame; `left` reads the same state without
 * changing it.
 */
#include "window/state_settling.hpp"

namespace tolvanex {

namespace {

bool same_rect(const std::optional<Rect>& a, const std::optional<Rect>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || (a->x0 == b->x0 && a->y0 == b->y0 && a->x1 == b->x1 && a->y1 == b->y1);
}

bool same_state(const ViewportInfo& a, const ViewportInfo& b) {
    return same_rect(a.inner_rect, b.inner_rect) && same_rect(a.outer_rect, b.outer_rect) &&
           a.maximized == b.maximized && a.minimized == b.minimized && a.fullscreen == b.fullscreen;
}

}  // namespace

bool StateSettling::settling(const ViewportInfo& info, Clock::time_point now) {
    // Compared against the previous frame's info before `last_` is overwritten: any difference
    // restarts the quiet period.
    if (!same_state(info, last_)) changed_at_ = now;
    last_ = info;
    if (info.fullscreen.value_or(false)) {
        after_fullscreen_ = true;
        return true;
    }
    if (after_fullscreen_ && now - changed_at_ >= quiet) after_fullscreen_ = false;
    return after_fullscreen_;
}

std::optional<StateSettling::Clock::duration> StateSettling::left(Clock::time_point now) const {
    if (!after_fullscreen_ || last_.fullscreen.value_or(false)) return std::nullopt;
    // Zero once the quiet time has passed but `settling` has not yet been called to drop the flag.
    return changed_at_ + quiet > now ? changed_at_ + quiet - now : Clock::duration::zero();
}

}  // namespace tolvanex
