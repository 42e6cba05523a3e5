#pragma once
// The user interface's request for a new frame, handed to the engine thread, which calls it after
// every reply it sends.
#include <functional>
#include <memory>
#include <utility>

namespace tolvanex {

// Cheap to copy (the callable is shared) and callable from any thread, any number of times. The
// callable itself must never wait for the frame.
class RepaintCallback {
public:
    explicit RepaintCallback(std::function<void()> request)
        : request_(std::make_shared<const std::function<void()>>(std::move(request))) {}

    // An empty callable makes this a no-op rather than a failure.
    void operator()() const {
        if (*request_) (*request_)();
    }

private:
    std::shared_ptr<const std::function<void()>> request_;
};

}  // namespace tolvanex
