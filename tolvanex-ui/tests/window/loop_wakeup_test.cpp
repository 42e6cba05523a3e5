// The frame loop's own wake-up: a worker's repaint request wakes a loop that waits forever,
// whatever becomes of the window system's empty event.
#include "window/loop_wakeup.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "window/run_window.hpp"

using namespace tolvanex;
using namespace std::chrono_literals;

namespace {

std::atomic<int> empty_events{0};

}  // namespace

// GLFW 3.4 sends its empty event through a pipe of its own, which a loop waiting on the X
// connection never sees. This test binary's empty event goes nowhere either, so the loop wakes
// only by a wake-up of its own.
extern "C" void glfwPostEmptyEvent() { empty_events.fetch_add(1); }

namespace {

// Draws a frame, then waits forever for anything: only the worker's request can end the wait.
class WaitingApp final : public WindowApp {
public:
    ~WaitingApp() override {
        if (worker_.joinable()) worker_.join();
    }
    void filter_input(WindowContext&, std::vector<InputEvent>&) override {}
    void update(WindowContext& context) override {
        ImGui::Begin("waiting");
        ImGui::Text("frame %d", frames_);
        ImGui::End();
        ++frames_;
        if (requested_.load()) {
            context.send(CloseCommand{});
            return;
        }
        if (worker_.joinable()) return;
        worker_ = std::thread([this, repaint = context.repaint_callback()] {
            // Long enough for the loop to be asleep; the wait has no deadline.
            std::this_thread::sleep_for(500ms);
            requested_.store(true);
            repaint();
        });
    }
    void save_on_exit() override {}

private:
    int frames_ = 0;
    std::atomic<bool> requested_{false};
    std::thread worker_;
};

void run_waiting_window() {
    // A loop that sleeps through the request is ended here, and the test fails.
    alarm(120);
    WindowOptions options{"wake-up test", {}, 900, 600, 820, 560, false};
    const auto result = run_window(options, [](CreationContext&) { return std::make_unique<WaitingApp>(); });
    std::_Exit(result ? 0 : 2);
}

}  // namespace

TEST(LoopWakeup, AWorkersRepaintRequestWakesALoopThatWaitsForever) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run_waiting_window(), ::testing::ExitedWithCode(0), "");
}

TEST(LoopWakeup, WakesAPollAndIsTakenByClear) {
    LoopWakeup wakeup;
    ASSERT_GE(wakeup.fd(), 0);
    std::thread worker([&] { wakeup.wake(); });
    worker.join();
    pollfd watched{wakeup.fd(), POLLIN, 0};
    EXPECT_EQ(poll(&watched, 1, 10'000), 1);
    wakeup.clear();
    EXPECT_EQ(poll(&watched, 1, 0), 0);
}
