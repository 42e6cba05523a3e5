#pragma once
// The frame loop's own wake-up: an eventfd that any thread may write and that the loop polls
// beside the X connection. It does not depend on how the window system sends its empty events
// (GLFW 3.3 sends them over the X connection, 3.4 through a pipe of its own).
namespace tolvanex {

class LoopWakeup {
public:
    LoopWakeup();
    ~LoopWakeup();
    LoopWakeup(const LoopWakeup&) = delete;
    LoopWakeup& operator=(const LoopWakeup&) = delete;

    // From any thread: the loop's next or current wait returns.
    void wake();
    // The descriptor to poll for input; -1 when none could be made.
    int fd() const { return fd_; }
    // After the poll saw it readable: the wake-ups so far are taken.
    void clear();

private:
    int fd_ = -1;
};

}  // namespace tolvanex
