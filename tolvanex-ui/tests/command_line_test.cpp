/*
 * Tests how arguments are parsed into options and where the window record file goes. The first
 * test runs a table of argument lists through parse_arguments. It shows that an option counts only
 * as the exact first word, and only when a folder and a probe directory follow; otherwise that
 * word becomes the folder. The second test shows that a --session- word without a probe directory
 * fails with the error text "probe directory". The third feeds parsed options to
 * window_record_file with LOCALAPPDATA pinned.
 */
#include "command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scoped_env.hpp"

using namespace tolvanex;
namespace fs = std::filesystem;
using tolvanex::testing::ScopedEnv;

TEST(ParseArguments, OnlyTheFirstArgumentIsAnOption) {
    using Path = std::optional<fs::path>;
    using Text = std::optional<std::string>;
    // Each row gives the arguments, then the expected folder, probe directory, session mode and
    // benchmark flag; an empty brace means that optional stays unset.
    const struct {
        std::vector<std::string> arguments;
        Path folder, probe_dir;
        Text session_mode;
        bool benchmark_flag;
    } cases[] = {
        {{}, {}, {}, {}, false},
        {{"/photos"}, "/photos", {}, {}, false},
        {{"/photos", "--diagnostic", "/probe"}, "/photos", {}, {}, false},  // later arguments are never options
        {{"--benchmark", "/photos", "/probe"}, "/photos", "/probe", {}, true},
        {{"--diagnostic", "/photos", "/probe"}, "/photos", "/probe", {}, false},
        {{"--session-store", "/photos", "/probe"}, "/photos", "/probe", "--session-store", false},
        {{"--session-restore", "/photos", "/probe"}, "/photos", "/probe", "--session-restore", false},
        {{"--session-other", "/photos", "/probe", "/extra", "more"}, "/photos", "/probe", "--session-other", false},
        {{"--diagnostic", "/photos", "/probe", "/extra"}, "/photos", "/probe", {}, false},
        // An option word without its probe directory is the folder's name.
        {{"--benchmark"}, "--benchmark", {}, {}, true},
        {{"--benchmark", "/photos"}, "--benchmark", {}, {}, true},
        {{"--diagnostic", "/photos"}, "--diagnostic", {}, {}, false},
        // Byte for byte: other cases, one hyphen, other words, padding are folder names.
        {{"--Benchmark", "/photos", "/probe"}, "--Benchmark", {}, {}, false},
        {{"-diagnostic", "/photos", "/probe"}, "-diagnostic", {}, {}, false},
        {{"--session", "/photos", "/probe"}, "--session", {}, {}, false},
        {{"--session-other ", "/photos", "/probe"}, "--session-other ", {}, {}, false},
        {{"--SESSION-STORE"}, "--SESSION-STORE", {}, {}, false},
        {{""}, "", {}, {}, false},
    };
    for (const auto& c : cases) {
        std::string shown;
        // Brackets around each argument make empty and space-padded arguments readable in failure
        // messages, e.g. [--session-other ][/photos].
        for (const auto& a : c.arguments) shown += "[" + a + "]";
        const auto options = parse_arguments(c.arguments);
        ASSERT_TRUE(options.has_value()) << shown;
        EXPECT_EQ(options->folder, c.folder) << shown;
        EXPECT_EQ(options->probe_dir, c.probe_dir) << shown;
        EXPECT_EQ(options->session_mode, c.session_mode) << shown;
        EXPECT_EQ(options->benchmark_flag, c.benchmark_flag) << shown;
        // No argument list, valid or not, sets saved_window.
        EXPECT_FALSE(options->saved_window) << shown;
    }
}

TEST(ParseArguments, ASessionOptionWithoutProbeDirectoryIsFatal) {
    const std::vector<std::vector<std::string>> cases = {
        {"--session-other", "/photos"},
        {"--session-other"},
        {"--session-store", "/photos"},
        {"--session-restore"},
    };
    for (const auto& arguments : cases) {
        const auto options = parse_arguments(arguments);
        // Unlike a short --benchmark or --diagnostic, which falls back to being the folder name, a
        // short session option is an error, whichever word follows --session-.
        ASSERT_FALSE(options.has_value()) << arguments[0];
        EXPECT_EQ(options.error(), "probe directory");
    }
}

TEST(WindowRecordFile, ComesFromTheProbeDirectoryOnlyForASessionProbe) {
    // Pinning LOCALAPPDATA makes the default record path below predictable.
    ScopedEnv local("LOCALAPPDATA", "/data/local");
    const auto file = [](std::vector<std::string> arguments) { return window_record_file(*parse_arguments(arguments)); };
    EXPECT_EQ(file({}), fs::path("/data/local/Tolvanex/settings.json"));
    EXPECT_EQ(file({"/photos"}), fs::path("/data/local/Tolvanex/settings.json"));
    EXPECT_EQ(file({"--benchmark", "/photos"}), fs::path("/data/local/Tolvanex/settings.json"));
    EXPECT_EQ(file({"--session-store", "/photos", "/probe"}), fs::path("/probe/settings.json"));
    // A diagnostic or benchmark probe gets no record file at all, while a session probe keeps its
    // record inside the probe directory.
    EXPECT_EQ(file({"--diagnostic", "/photos", "/probe"}), std::nullopt);
    EXPECT_EQ(file({"--benchmark", "/photos", "/probe"}), std::nullopt);
}
