/*
 * Installs the shell component into a temporary prefix and checks that the installed library finds
 * its runtime from its own folder. `run` starts a program with posix_spawn, sends its standard
 * output to a file and strips LD_LIBRARY_PATH from the environment, so the build tree's search
 * path cannot be what finds the runtime. The test installs, checks both libraries exist, moves the
 * folder away from the prefix, and has the host program load the library from there.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/fixture_files.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using tolvanex::testing::TempDir;

namespace {

// Runs `arguments` with standard output into `output` and an environment without a library
// search path; the exit code, or -1.
int run(const std::vector<std::string>& arguments, const fs::path& output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Opens the output file as descriptor 1 in the child only; the parent's standard output is
    // untouched.
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    // posix_spawn does not write to the argument strings, so casting away const is only to fit its
    // signature.
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        // Every other variable is passed on unchanged, pointing into the parent's environment.
        if (!std::string_view(*entry).starts_with("LD_LIBRARY_PATH=")) environment.push_back(*entry);
    }
    environment.push_back(nullptr);
    pid_t child = 0;
    // posix_spawn does no PATH search, so the first argument must be a path to the program itself.
    const int error = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return -1;
    int status = 0;
    // A child killed by a signal or a failed wait both count as -1, like a failed start.
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace

TEST(InstalledShellExtension, LoadsWithTheRuntimeInstalledBesideIt) {
    TempDir temp;
    const fs::path prefix = temp / "prefix";
    ASSERT_EQ(run({TOLVANEX_CMAKE, "--install", TOLVANEX_BUILD_DIR, "--prefix", prefix.string(), "--component",
                   "shell"},
                  temp / "install.log"),
              0)
        << tolvanex::testing::read_file(temp / "install.log");
    const fs::path library = prefix / "bin" / "libtolvanex_shell.so";
    const fs::path runtime = prefix / "bin" / "libtolvanex_com_runtime.so";
    ASSERT_TRUE(fs::is_regular_file(library));
    ASSERT_TRUE(fs::is_regular_file(runtime));

    // Moved away from the prefix, so that nothing but the library's own folder can lead to the runtime.
    const fs::path moved = temp / "moved";
    // Renaming the whole bin folder keeps the library and runtime side by side while the prefix
    // path no longer leads to them.
    fs::rename(prefix / "bin", moved);
    ASSERT_EQ(run({TOLVANEX_SHELL_HOST, (moved / "libtolvanex_shell.so").string()}, temp / "host.out"), 0);
    // The host is expected to print the path of the runtime that got loaded, followed by a
    // newline; it must be the copy in the moved folder.
    EXPECT_EQ(tolvanex::testing::read_file(temp / "host.out"), (moved / "libtolvanex_com_runtime.so").string() + "\n");
}
