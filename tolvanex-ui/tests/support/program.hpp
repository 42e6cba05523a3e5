#pragma once
// The real program started by a test, and screenshots kept for a person to look at.
#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tolvanex::testing {

// The program with `arguments`, its output in `log`, LOCALAPPDATA set to `data` (or DISPLAY removed).
class Program {
    using Clock = std::chrono::steady_clock;
    using path = std::filesystem::path;

public:
    Program(const std::vector<std::string>& arguments, const path& data, const path& log, bool display = true) {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            if (entry.starts_with("LOCALAPPDATA=") || (!display && entry.starts_with("DISPLAY="))) continue;
            env.push_back(entry);
        }
        env.push_back("LOCALAPPDATA=" + data.string());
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
        const int error = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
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

    // The exit code, once the program has ended within `within`.
    std::optional<int> wait_exit(Clock::duration within) {
        const auto deadline = Clock::now() + within;
        while (!exit_code_ && Clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return exit_code_;
    }

private:
    pid_t pid_ = -1;
    std::optional<int> exit_code_;
};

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
