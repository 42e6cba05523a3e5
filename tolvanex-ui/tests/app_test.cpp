#include "app.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/headless_ui.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

using namespace tolvanex;
using namespace std::chrono_literals;
using tolvanex::testing::HeadlessUi;
using tolvanex::testing::ScopedEnv;
using tolvanex::testing::TempDir;

namespace {

// Every thread the App started has let go of its repaint callback: they have all ended.
bool threads_ended(const HeadlessUi& ui, std::chrono::steady_clock::duration within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (ui.hub_holders() > 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

struct Folders {
    TempDir dir;
    ScopedEnv data{"LOCALAPPDATA", (dir / "data").string()};
    fs::path photos = dir / "photos";

    Folders() {
        dir.write("photos/a.jpg", "not really a photo");
        dir.write("photos/b.jpg", "nor this one");
    }
};

}  // namespace

TEST(App, OpensTheFolderItWasGivenAndSavesItsSettingsAtExit) {
    Folders folders;
    HeadlessUi ui;
    auto app = new_app(ui.context, folders.photos, std::nullopt, false);
    ASSERT_TRUE(app->busy);  // the Open command went out before the first frame
    EXPECT_EQ(app->settings_path, folders.dir / "data/Tolvanex/settings.json");

    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while ((!app->final_order || app->photos.size() < 2) && std::chrono::steady_clock::now() < deadline) {
        ui.frame([&] { update_frame(*app, ui.context); });
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_EQ(app->photos.size(), 2u);
    EXPECT_FALSE(app->busy);
    ASSERT_TRUE(app->folder);
    EXPECT_EQ(app->settings.last_folder, app->folder);
    EXPECT_FALSE(app->status_message) << *app->status_message;

    save_on_exit(*app);
    EXPECT_TRUE(fs::exists(folders.dir / "data/Tolvanex/settings.json"));
    drop_app(std::move(app));
    EXPECT_TRUE(threads_ended(ui, 10s));
}

TEST(App, ClosingBeforeTheFirstReplyEndsEveryThread) {
    Folders folders;
    HeadlessUi ui;
    auto app = new_app(ui.context, folders.photos, std::nullopt, false);
    save_on_exit(*app);
    drop_app(std::move(app));
    EXPECT_TRUE(threads_ended(ui, 10s));
}

TEST(App, WithoutAFolderNothingIsSent) {
    Folders folders;
    HeadlessUi ui;
    auto app = new_app(ui.context, std::nullopt, std::nullopt, false);
    EXPECT_FALSE(app->busy);
    for (int i = 0; i < 3; ++i) ui.frame([&] { update_frame(*app, ui.context); });
    EXPECT_FALSE(app->folder);
    EXPECT_TRUE(app->photos.empty());
    EXPECT_FALSE(app->diagnostic_state);
    drop_app(std::move(app));
    EXPECT_TRUE(threads_ended(ui, 10s));
}

TEST(App, AHarnessRunKeepsItsDataInTheProbeDirectory) {
    const struct {
        const char* name;
        bool benchmark;
        std::optional<std::string> session;
        bool diagnostic_state, benchmark_state, session_probe;
    } cases[] = {
        {"diagnostic", false, std::nullopt, true, false, false},
        {"benchmark", true, std::nullopt, false, true, false},
        {"session probe", false, "--session-store", false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Folders folders;
        HeadlessUi ui;
        const fs::path probe = folders.dir / "probe";
        auto app = new_app(ui.context, folders.photos, probe, c.benchmark);
        with_probe(*app, c.session, probe);
        EXPECT_EQ(app->settings_path, probe / "settings.json");
        EXPECT_EQ(app->diagnostic_state.has_value(), c.diagnostic_state);
        EXPECT_EQ(app->benchmark_state.has_value(), c.benchmark_state);
        EXPECT_EQ(app->session_probe.has_value(), c.session_probe);
        save_on_exit(*app);
        drop_app(std::move(app));
        EXPECT_TRUE(fs::exists(probe / "settings.json"));
        EXPECT_FALSE(fs::exists(folders.dir / "data"));
        EXPECT_TRUE(threads_ended(ui, 10s));
    }
}

TEST(App, ABenchmarkFlagWithoutAProbeDirectoryIsANormalRun) {
    Folders folders;
    HeadlessUi ui;
    auto app = new_app(ui.context, std::nullopt, std::nullopt, true);
    EXPECT_FALSE(app->benchmark_state);
    EXPECT_FALSE(app->diagnostic_state);
    EXPECT_EQ(app->settings_path, folders.dir / "data/Tolvanex/settings.json");
    drop_app(std::move(app));
}

TEST(App, ASettingsFileTooLargeToReadStartsOnTheDefaultsWithANotice) {
    Folders folders;
    const fs::path file = folders.dir.write("data/Tolvanex/settings.json", R"({"inverted": true})");
    fs::resize_file(file, 3ull << 30);  // sparse
    HeadlessUi ui;
    auto app = new_app(ui.context, std::nullopt, std::nullopt, false);
    EXPECT_EQ(app->settings, Settings{});
    EXPECT_EQ(app->status_message, "The settings file " + file.string() +
                                       " was not read: it holds 3221225472 bytes, more than 1 MiB. The defaults are used.");
    drop_app(std::move(app));
    EXPECT_TRUE(threads_ended(ui, 10s));
}
