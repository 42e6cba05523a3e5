#include "window/loop_wakeup.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace tolvanex {

LoopWakeup::LoopWakeup() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

LoopWakeup::~LoopWakeup() {
    if (fd_ >= 0) close(fd_);
}

void LoopWakeup::wake() {
    if (fd_ < 0) return;
    const std::uint64_t one = 1;
    // Non-blocking: a counter that is full already wakes the loop.
    [[maybe_unused]] const ssize_t written = write(fd_, &one, sizeof one);
}

void LoopWakeup::clear() {
    if (fd_ < 0) return;
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t read_bytes = read(fd_, &count, sizeof count);
}

}  // namespace tolvanex
