#include "close_signals.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <utility>

#include "common/threads.hpp"
#include "platform/process.hpp"

namespace tolvanex {

namespace {

constexpr int close_signals[] = {SIGTERM, SIGINT, SIGHUP};

// Signals that come this soon after the first belong to the same close: a logout sends SIGHUP right
// after SIGTERM, a closed terminal SIGHUP and then SIGTERM, and `kill` may be given many times.
// Only a later one says that the close is taking too long.
constexpr std::chrono::seconds same_close{2};

struct Watch {
    std::mutex mutex;
    std::function<void()> wake;
    std::function<void()> end_now;
    std::chrono::steady_clock::time_point first_at;  // when the first signal was taken
    bool ending = false;                              // a later signal is ending the program
};

Watch& watch() {
    static Watch* const shared = new Watch;  // never destroyed: the signal threads outlive main
    return *shared;
}

std::atomic<int> first_signal{0};

// The default action of `number`, which ends the process; from any thread.
[[noreturn]] void die_by(int number) {
    ::signal(number, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, number);
    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(number);
    ::_exit(128 + number);  // not reached
}

// One close signal, just taken: the first begins the close; a later one within `same_close` is
// part of it; one after that ends the program at once, and by the first signal, for which the
// close was begun.
void take(int number) {
    const auto now = std::chrono::steady_clock::now();
    Watch& w = watch();
    std::function<void()> end_now;
    {
        const std::lock_guard lock(w.mutex);
        int none = 0;
        if (first_signal.compare_exchange_strong(none, number)) {
            w.first_at = now;
            if (w.wake) w.wake();
            return;
        }
        if (now - w.first_at < same_close || w.ending) return;
        // The close already under way takes too long for whoever sent this one.
        w.ending = true;
        end_now = w.end_now;
    }
    if (end_now) end_now();
    die_by(first_signal.load());
}

// Each signal has a thread that waits for it alone. A thread that waits for several is handed the
// lowest-numbered of those pending, whichever came first: a SIGHUP sent right after a SIGTERM
// would often be taken first. Waiting apart, each is taken as soon as its own thread runs.
[[noreturn]] void take_signal(int number) {
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, number);
    for (;;) {
        int taken = 0;
        if (::sigwait(&one, &taken) == 0) take(taken);
    }
}

}  // namespace

void watch_close_signals(std::function<void()> end_now) {
    watch().end_now = std::move(end_now);
    sigset_t set;
    sigemptyset(&set);
    bool any = false;
    for (const int number : close_signals) {
        // Ignored by whoever started us (`nohup`, SIGINT for `tolvanex &` in a script): left so.
        struct sigaction inherited {};
        if (::sigaction(number, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
        sigaddset(&set, number);
        any = true;
    }
    if (!any) return;
    // Blocked everywhere, they wait for the signal threads: no handler runs in the middle of
    // anything, and the threads may take locks and wake the window.
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    platform::reset_in_children(set);
    for (const int number : close_signals) {
        if (sigismember(&set, number) == 1) spawn_detached([number] { take_signal(number); });
    }
}

void wake_on_close_signal(std::function<void()> wake) {
    Watch& w = watch();
    const std::lock_guard lock(w.mutex);
    w.wake = std::move(wake);
}

int close_signal() { return first_signal.load(); }

void end_by_close_signal() {
    if (const int number = close_signal(); number != 0) die_by(number);
}

}  // namespace tolvanex
