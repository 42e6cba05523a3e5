#pragma once
// A window manager of the test's own, on a thread and an X connection of its own: it takes the
// screen as a manager does (it redirects the root window's requests, owns WM_S0 and names on the
// root window the requests it handles, _NET_REQUEST_FRAME_EXTENTS among them), maps and
// configures windows as they ask, and never answers a request for the frame extents. With
// `late_extents` it sets a window's _NET_FRAME_EXTENTS once it has mapped it, as Fluxbox does;
// it draws no frame. Xlib stays inside stand_in_manager.cpp.
#include <array>
#include <atomic>
#include <optional>
#include <thread>

namespace tolvanex::testing {

class StandInManager {
public:
    using Extents = std::array<long, 4>;  // left, right, top, bottom

    explicit StandInManager(std::optional<Extents> late_extents = std::nullopt);
    ~StandInManager();
    StandInManager(const StandInManager&) = delete;
    StandInManager& operator=(const StandInManager&) = delete;

    // It has taken the screen.
    bool running() const { return running_; }
    // The frame-extents requests it was sent (and left unanswered) so far.
    int frame_extents_requests() const { return requests_; }

private:
    void run();

    std::optional<Extents> late_extents_;
    void* display_ = nullptr;
    bool running_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

}  // namespace tolvanex::testing
