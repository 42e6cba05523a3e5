#pragma once
// One channel type for every message queue between threads: bounded or unbounded, any number
// of (copyable) senders, one (move-only) receiver. Dropping the last sender wakes the receiver;
// dropping the receiver wakes and fails every blocked sender.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tolvanex {

enum class RecvError {
    empty,         // nothing waiting (or the deadline passed), senders still alive
    disconnected,  // nothing waiting and every sender is gone
};

template <class T>
struct TrySendError {
    enum class Kind { full, disconnected } kind;
    T value;  // handed back unchanged
};

namespace detail {

template <class T>
struct ChannelState {
    std::mutex mutex;
    std::condition_variable readable;
    std::condition_variable writable;
    std::deque<T> queue;
    std::optional<std::size_t> capacity;  // none: unbounded
    std::size_t (*cost)(const T&) = nullptr;  // what a waiting value takes of the capacity; none: 1
    std::size_t held = 0;                      // the capacity the waiting values take
    std::size_t senders = 1;
    bool receiver_alive = true;

    bool full() const { return capacity && held >= *capacity; }
    std::size_t cost_of(const T& value) const { return cost ? cost(value) : 1; }
    void push(T value) {
        held += cost_of(value);
        queue.push_back(std::move(value));
    }
    T pop() {
        T value = std::move(queue.front());
        queue.pop_front();
        held -= cost_of(value);
        return value;
    }
};

}  // namespace detail

template <class T>
class Sender {
public:
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    Sender(const Sender& other) : state_(other.state_) {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            ++state_->senders;
        }
    }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { release(); }

    // Blocks while the channel is full. Fails, handing the value back, when the receiver is gone.
    std::expected<void, T> send(T value) {
        std::unique_lock lock(state_->mutex);
        state_->writable.wait(lock, [&] { return !state_->receiver_alive || !state_->full(); });
        if (!state_->receiver_alive) return std::unexpected(std::move(value));
        state_->push(std::move(value));
        lock.unlock();
        state_->readable.notify_one();
        return {};
    }

    std::expected<void, TrySendError<T>> try_send(T value) {
        std::unique_lock lock(state_->mutex);
        if (!state_->receiver_alive) {
            return std::unexpected(TrySendError<T>{TrySendError<T>::Kind::disconnected, std::move(value)});
        }
        if (state_->full()) return std::unexpected(TrySendError<T>{TrySendError<T>::Kind::full, std::move(value)});
        state_->push(std::move(value));
        lock.unlock();
        state_->readable.notify_one();
        return {};
    }

private:
    void release() {
        if (!state_) return;
        bool last;
        {
            std::lock_guard lock(state_->mutex);
            last = --state_->senders == 0;
        }
        if (last) state_->readable.notify_all();
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
public:
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { release(); }

    // Waits for a value; fails only when the channel is empty and every sender is gone.
    std::expected<T, RecvError> recv() {
        std::unique_lock lock(state_->mutex);
        state_->readable.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
        return take(lock);
    }

    template <class Clock, class Duration>
    std::expected<T, RecvError> recv_until(std::chrono::time_point<Clock, Duration> deadline) {
        std::unique_lock lock(state_->mutex);
        state_->readable.wait_until(lock, deadline, [&] { return !state_->queue.empty() || state_->senders == 0; });
        return take(lock);
    }

    std::expected<T, RecvError> try_recv() {
        std::unique_lock lock(state_->mutex);
        return take(lock);
    }

private:
    std::expected<T, RecvError> take(std::unique_lock<std::mutex>& lock) {
        if (state_->queue.empty()) {
            return std::unexpected(state_->senders == 0 ? RecvError::disconnected : RecvError::empty);
        }
        T value = state_->pop();
        lock.unlock();
        state_->writable.notify_one();
        return value;
    }

    void release() {
        if (!state_) return;
        // Queued values are released with the receiver (outside the lock), not with the last sender.
        std::deque<T> dropped;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            dropped.swap(state_->queue);
            state_->held = 0;
        }
        state_->writable.notify_all();
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
struct ChannelEnds {
    Sender<T> sender;
    Receiver<T> receiver;
};

// A channel whose waiting values together take at most `capacity`, each `cost(value)` of it
// (at least 1): a send waits while they take all of it, so that one costly value still passes.
template <class T>
ChannelEnds<T> bounded_channel(std::size_t capacity, std::size_t (*cost)(const T&)) {
    auto state = std::make_shared<detail::ChannelState<T>>();
    state->capacity = capacity;
    state->cost = cost;
    return {Sender<T>(state), Receiver<T>(state)};
}

// A channel that holds at most `capacity` waiting values (capacity >= 1).
template <class T>
ChannelEnds<T> bounded_channel(std::size_t capacity) {
    return bounded_channel<T>(capacity, nullptr);
}

template <class T>
ChannelEnds<T> unbounded_channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace tolvanex
