#pragma once
// Stand-ins for the helper programs the window starts (zenity, xdg-open): shell scripts in a fresh
// folder that is put first on PATH for the test's lifetime. They record what they were started with
// into files of the same folder.
#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <source_location>
#include <string>
#include <string_view>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/time_scale.hpp"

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

// Polls `done` until it holds or a minute (scaled) has passed; whether it held, and if not, where
// it was awaited and for how long.
template <class Condition>
::testing::AssertionResult wait_until(Condition done, std::source_location where = std::source_location::current()) {
    return poll_until(std::chrono::seconds(60), condition_at(where), std::chrono::milliseconds(5), done);
}

// True once no process `pid` exists any more, not even as a zombie.
inline bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace tolvanex::testing
