#pragma once
// The real program started by a test, and screenshots kept for a person to look at.
#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/time_scale.hpp"

extern char** environ;

namespace tolvanex::testing {

// The program with `arguments`, its output in `log`, LOCALAPPDATA set to `data` (or DISPLAY removed),
// `extra_env` added to its environment (replacing what it names). It starts with SIGTERM, SIGINT and SIGHUP at their default
// actions, whatever the test runner ignores, except those in `ignored`, which it starts ignoring.
class Program {
    using Clock = std::chrono::steady_clock;
    using path = std::filesystem::path;

public:
    Program(const std::vector<std::string>& arguments, const path& data, const path& log, bool display = true,
            const std::vector<std::string>& extra_env = {}, const std::vector<int>& ignored = {}) {
        if (display && std::getenv("TOLVANEX_TEST_WITHOUT_WINDOW") != nullptr) {
            ADD_FAILURE() << "this test starts the program's window: add its suite to window_suites in "
                             "tolvanex-ui/CMakeLists.txt, the tests CTest runs a few at a time";
        }
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            if (entry.starts_with("LOCALAPPDATA=") || (!display && entry.starts_with("DISPLAY="))) continue;
            const auto replaced = [&](const std::string& extra) {
                return entry.starts_with(extra.substr(0, extra.find('=') + 1));
            };
            if (std::any_of(extra_env.begin(), extra_env.end(), replaced)) continue;
            env.push_back(entry);
        }
        env.push_back("LOCALAPPDATA=" + data.string());
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        std::vector<std::string> argv_text = {TOLVANEX_PROGRAM};
        argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv, envp;
        for (auto& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // Dispositions other than ignoring are reset by the start itself; an ignored one is
        // inherited, so it is ignored here for the moment of the start.
        sigset_t defaults;
        sigemptyset(&defaults);
        std::vector<std::pair<int, struct sigaction>> restore;
        for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
            if (std::find(ignored.begin(), ignored.end(), number) == ignored.end()) {
                sigaddset(&defaults, number);
                continue;
            }
            struct sigaction ignore {}, previous {};
            ignore.sa_handler = SIG_IGN;
            sigaction(number, &ignore, &previous);
            restore.emplace_back(number, previous);
        }
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        const int error = posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
        posix_spawnattr_destroy(&attributes);
        for (const auto& [number, previous] : restore) sigaction(number, &previous, nullptr);
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0) pid_ = -1;
    }
    ~Program() {
        if (pid_ > 0 && !exit_code_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t pid() const { return pid_; }

    // The signal that ended the program, once wait_exit saw it end by one.
    std::optional<int> end_signal() const { return end_signal_; }

    // The exit code, once the program has ended within `within` (scaled; 128 + n after signal n).
    std::optional<int> wait_exit(Clock::duration within) {
        const auto deadline = Clock::now() + scaled(within);
        while (!exit_code_ && Clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                if (WIFSIGNALED(status)) end_signal_ = WTERMSIG(status);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!exit_code_ && within > Clock::duration::zero()) {
            std::fprintf(stderr, "the program (process %d) had not ended after %s\n", static_cast<int>(pid_),
                         limit_text(within).c_str());
        }
        return exit_code_;
    }

private:
    pid_t pid_ = -1;
    std::optional<int> exit_code_;
    std::optional<int> end_signal_;
};

// Polls `done` every 50 ms until it holds or `limit` (scaled) has passed; whether it held, and if
// not, for how long it was awaited and where.
template <class Done>
::testing::AssertionResult wait_until(std::chrono::steady_clock::duration limit, Done done,
                                      std::source_location where = std::source_location::current()) {
    return poll_until(limit, condition_at(where), std::chrono::milliseconds(50), done);
}

// The same, the condition named by `what` ("the window is maximized").
template <class Done>
::testing::AssertionResult wait_until(std::chrono::steady_clock::duration limit, std::string_view what, Done done) {
    return poll_until(limit, what, std::chrono::milliseconds(50), done);
}

// Saved for a person to look at: beside the test's files, and where TOLVANEX_SCREENSHOTS names.
inline void save_screenshot(const std::vector<std::uint8_t>& rgba, int width, int height,
                            const std::filesystem::path& file) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGBA;
    png_image_write_to_file(&image, file.c_str(), 0, rgba.data(), 0, nullptr);
    if (const char* keep = std::getenv("TOLVANEX_SCREENSHOTS")) {
        std::error_code ignored;
        std::filesystem::create_directories(keep, ignored);
        std::filesystem::copy_file(file, std::filesystem::path(keep) / file.filename(),
                                   std::filesystem::copy_options::overwrite_existing, ignored);
    }
}

}  // namespace tolvanex::testing
