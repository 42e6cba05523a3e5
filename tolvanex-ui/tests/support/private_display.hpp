#pragma once
// An X server of a test's own, and helper programs run to their end.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/time_scale.hpp"

extern char** environ;

namespace tolvanex::testing {

// Starts a helper program found on PATH, its output dropped (its input and its errors too when
// `quiet`); -1 when it cannot be started.
inline pid_t start_helper(const std::vector<std::string>& argv, bool quiet) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Runs a helper program found on PATH to its end, its output dropped: true when it exited with 0.
inline bool run(const std::vector<std::string>& argv) {
    const pid_t pid = start_helper(argv, false);
    if (pid < 0) return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Ends a helper started beside the test: SIGTERM, and SIGKILL when it has not ended within ten
// seconds (scaled), so that a helper that ignores or misses the request never holds the test.
inline void end_helper(pid_t pid) {
    kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + scaled(std::chrono::seconds(10));
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, nullptr, WNOHANG) != 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// An X server of the test's own, so that no other test's window takes the keyboard focus or
// covers this one: Xvfb picks a free display number itself and writes it to a pipe (tests running
// side by side cannot take the same one), named in DISPLAY, stopped with the test.
// Without Xvfb the test keeps the display it was given.
class PrivateDisplay {
public:
    PrivateDisplay() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        // -noreset: the server keeps a keyboard layout that setxkbmap (a client that leaves at once) set.
        const char* argv[] = {"Xvfb",     "-displayfd", "3",        "-screen", "0", "1280x1024x24",
                              "-nolisten", "tcp",       "-noreset", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        const int error = posix_spawnp(&pid_, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (error != 0) {
            pid_ = -1;
            close(fds[0]);
            return;
        }
        // The number, then a line feed, once the server listens; end of file if it fails to start.
        std::string number;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
            stop();
            return;
        }
        if (const char* previous = std::getenv("DISPLAY")) previous_display_ = previous;
        setenv("DISPLAY", (":" + number).c_str(), 1);
        display_set_ = true;
    }
    ~PrivateDisplay() { stop(); }
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    // The server goes away under its clients, as when a remote session is closed.
    void end_server() { stop(); }

private:
    // Gives DISPLAY back, so that window tests run after this one in the same process find a server.
    void stop() {
        if (pid_ <= 0) return;
        end_helper(pid_);
        pid_ = -1;
        if (!display_set_) return;
        display_set_ = false;
        if (previous_display_) {
            setenv("DISPLAY", previous_display_->c_str(), 1);
        } else {
            unsetenv("DISPLAY");
        }
    }

    pid_t pid_ = -1;
    std::optional<std::string> previous_display_;
    bool display_set_ = false;
};

// A helper program that runs beside the test until the test ends (a window manager, a settings
// daemon), its output dropped; stopped with SIGTERM and waited for.
class Daemon {
public:
    explicit Daemon(const std::vector<std::string>& argv) : pid_(start_helper(argv, true)) {}
    ~Daemon() { stop(); }
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    bool started() const { return pid_ > 0; }
    bool signal(int number) const { return pid_ > 0 && kill(pid_, number) == 0; }
    void stop() {
        if (pid_ <= 0) return;
        end_helper(pid_);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

}  // namespace tolvanex::testing
