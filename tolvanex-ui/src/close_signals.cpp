#include "close_signals.hpp"

#include <pthread.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <mutex>
#include <utility>

#include "common/threads.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"

namespace tolvanex {

namespace {

// In the order taken when several are pending together (see take_signals).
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
        if (now - w.first_at < same_close) return;
        // The close already under way takes too long for whoever sent this one.
        end_now = w.end_now;
    }
    if (end_now) end_now();
    die_by(first_signal.load());
}

// The signals pending now, for this thread or the process.
sigset_t pending_now() {
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    return pending;
}

// Waits for the close signals in `set` and takes each. The kernel keeps pending signals as a set:
// two that arrived before this thread ran carry no order, and handing them over it gives the
// lowest number first, a SIGHUP before the SIGTERM sent just ahead of it. So the thread looks at
// what is pending before taking anything: one signal is the first; several together are taken in
// the order of `close_signals`, SIGTERM first, as a logout sends it first.
[[noreturn]] void take_signals(int fd, sigset_t set) {
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, -1) <= 0) continue;
        const sigset_t pending = pending_now();
        for (const int number : close_signals) {
            if (sigismember(&set, number) == 1 && sigismember(&pending, number) == 1) take(number);
        }
        // Consumes what was just taken; a signal that came since is taken now.
        signalfd_siginfo info{};
        while (::read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            const int number = static_cast<int>(info.ssi_signo);
            if (sigismember(&pending, number) != 1) take(number);
        }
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
    // Blocked everywhere, they wait for the signal thread: no handler runs in the middle of
    // anything, and the threads may take locks and wake the window.
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    platform::reset_in_children(set);
    const int fd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd < 0) {
        // As a thread that cannot start: the program could not be closed as a desktop does.
        std::fprintf(stderr, "cannot watch the close signals: %s\n", platform::os_error_text(errno).c_str());
        std::fflush(stderr);
        std::_Exit(101);
    }
    spawn_detached([fd, set] { take_signals(fd, set); });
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
