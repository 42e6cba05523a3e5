#pragma once
// Stand-ins for the helper programs the window starts (zenity, xdg-open): shell scripts in a fresh
// folder that is put first on PATH for the test's lifetime. They record what they were started with
// into files of the same folder.
#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tolvanex::testing {

class FakePrograms {
public:
    FakePrograms() : path_("PATH", folder_.path().string() + ":/usr/bin:/bin") {}

    // Writes an executable script `name` whose body is `body`, run by `interpreter`.
    void add(std::string_view name, std::string_view body, std::string_view interpreter = "/bin/sh") const {
        const auto file = folder_.write(name, "#!" + std::string(interpreter) + "\n" + std::string(body) + "\n");
        std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    }

    const std::filesystem::path& folder() const { return folder_.path(); }
    std::filesystem::path operator/(std::string_view name) const { return folder_ / name; }

private:
    TempDir folder_;
    ScopedEnv path_;
};

// Polls `done` until it holds or a minute has passed (a loaded machine may take that long);
// whether it held.
template <class Condition>
bool wait_until(Condition done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// True once no process `pid` exists any more, not even as a zombie.
inline bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace tolvanex::testing
