/*
 * Checks where the data folders go under different environments, and that private directory
 * creation makes missing folders with mode 0700. ScopedEnv sets or unsets each variable for one
 * case, and the folder functions read the environment on each call.
 */
#include "engine/data_folder.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/user_folders.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

using namespace tolvanex;
namespace fs = std::filesystem;

using tolvanex::testing::ScopedEnv;

TEST(DataFolder, FollowsTheEnvironment) {
    const passwd* user = getpwuid(getuid());
    ASSERT_NE(user, nullptr);
    // The password entry's home directory is what the last two rows expect when HOME is empty or
    // unset.
    const fs::path user_home = user->pw_dir;
    using Value = std::optional<std::string>;
    const struct {
        Value local, config, cache, home;
        fs::path settings, thumbnails;
    } cases[] = {
        {"/data/local", "/xdg/config", "/xdg/cache", "/home/u", "/data/local/Tolvanex", "/data/local/Tolvanex/cache"},
        {"", "/xdg/config", "/xdg/cache", "/home/u", "Tolvanex", "Tolvanex/cache"},  // set but empty still counts
        {std::nullopt, "/xdg/config", "/xdg/cache", "/home/u", "/xdg/config/Tolvanex", "/xdg/cache/Tolvanex"},
        {std::nullopt, "", "", "/home/u", "/home/u/.config/Tolvanex", "/home/u/.cache/Tolvanex"},
        {std::nullopt, "relative", "relative", "/home/u", "/home/u/.config/Tolvanex", "/home/u/.cache/Tolvanex"},
        {std::nullopt, std::nullopt, std::nullopt, "/home/u", "/home/u/.config/Tolvanex", "/home/u/.cache/Tolvanex"},
        {std::nullopt, std::nullopt, std::nullopt, "", user_home / ".config/Tolvanex", user_home / ".cache/Tolvanex"},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, user_home / ".config/Tolvanex",
         user_home / ".cache/Tolvanex"},
    };
    for (const auto& c : cases) {
        // As the rows show, LOCALAPPDATA, even when empty, wins over everything. An XDG folder
        // counts only when it is absolute; otherwise HOME with .config or .cache is used. A
        // missing or empty HOME falls back to the password entry.
        ScopedEnv local("LOCALAPPDATA", c.local);
        ScopedEnv config("XDG_CONFIG_HOME", c.config);
        ScopedEnv cache("XDG_CACHE_HOME", c.cache);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(settings_dir(), c.settings);
        EXPECT_EQ(cache_dir(), c.thumbnails);
        EXPECT_EQ(move_records_dir(), c.settings / "moves");
    }
}

TEST(PrivateDirectories, CreatesMissingFoldersForTheUserAlone) {
    tolvanex::testing::TempDir dir;
    fs::create_directory(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "link");
    // The path runs through a symbolic link, so the new folders must land under real, and each
    // created level gets 0700.
    ASSERT_TRUE(platform::create_private_directories(dir / "link/a/b").has_value());
    for (const fs::path& made : {dir / "real/a", dir / "real/a/b"}) {
        struct stat st;
        ASSERT_EQ(::stat(made.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u) << made;
    }
    // An existing folder is no error, while a regular file anywhere on the path gives ENOTDIR.
    EXPECT_TRUE(platform::create_private_directories(dir / "real/a").has_value());

    dir.write("file");
    EXPECT_EQ(platform::create_private_directories(dir / "file").error(), ENOTDIR);
    EXPECT_EQ(platform::create_private_directories(dir / "file/sub").error(), ENOTDIR);
}
