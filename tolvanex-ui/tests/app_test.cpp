#include "app.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine_link.hpp"
#include "image/thumbnail_cache.hpp"
#include "support/fake_texture_sink.hpp"
#include "support/faulty_file_system.hpp"
#include "support/fixture_files.hpp"
#include "support/headless_ui.hpp"
#include "support/image_fixtures.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

using namespace tolvanex;
using namespace std::chrono_literals;
using tolvanex::testing::HeadlessUi;
using tolvanex::testing::PassThroughFileSystem;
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

TEST(App, ANoticeAboutTheSettingsStaysUntilAnErrorReplacesIt) {
    Folders folders;
    const fs::path file = folders.dir.write("data/Tolvanex/settings.json", R"({"inverted": true})");
    fs::resize_file(file, 3ull << 30);  // sparse
    const std::string notice =
        "The settings file " + file.string() +
        " was not read: it holds 3221225472 bytes, more than 1 MiB. The defaults are used; before the settings are "
        "saved, the file is kept as settings.json.unreadable.";
    HeadlessUi ui;
    auto app = new_app(ui.context, folders.photos, std::nullopt, false);
    EXPECT_EQ(app->settings, Settings{});
    const auto shown = [&]() -> std::optional<std::string> {
        ui.frame([&] { update_frame(*app, ui.context); });
        const auto line = status_line_text(*app, std::chrono::steady_clock::now());
        return line ? std::optional(line->text) : std::nullopt;
    };
    const struct {
        const char* step;
        std::function<void()> act;
        std::optional<std::string> line;
    } steps[] = {
        {"at the start", [] {}, notice},
        {"after the folder's listing and the command that follows it",
         [&] {
             // Until the previews are reported shown, that command is still to go, and sending it
             // would clear the error of the next step.
             const auto deadline = std::chrono::steady_clock::now() + 10s;
             while ((!app->final_order || app->photos.size() < 2 || !app->previews_shown_sent || app->busy) &&
                    std::chrono::steady_clock::now() < deadline) {
                 ui.frame([&] { update_frame(*app, ui.context); });
                 std::this_thread::sleep_for(2ms);
             }
             ASSERT_EQ(app->photos.size(), 2u);
         },
         notice},
        {"an error", [&] { app->status_message = "an engine error"; }, "an engine error"},
        {"the error dismissed", [&] { app->status_message.reset(); }, std::nullopt},
    };
    for (const auto& step : steps) {
        step.act();
        EXPECT_EQ(shown(), step.line) << step.step;
    }
    drop_app(std::move(app));
    EXPECT_TRUE(threads_ended(ui, 10s));
}

// A run and a close over a settings file that could not be read: the notice names where it will be
// kept, the close keeps it there and writes a file that the next start reads.
TEST(App, ASettingsFileThatWasNotReadIsKeptAsideAtTheClose) {
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* reason;
    } cases[] = {
        {"malformed", [](const fs::path& file) { tolvanex::testing::write_file(file, R"({"thumbnail_size": 300.0, oops)"); },
         "line 1, column 27: expected a member name"},
        {"over 1 MiB",
         [](const fs::path& file) { tolvanex::testing::write_file(file, "{" + std::string(2'200'000, ' ') + "}"); },
         "it holds 2200002 bytes, more than 1 MiB"},
        {"not UTF-8", [](const fs::path& file) { tolvanex::testing::write_file(file, "{\"last_folder\": \"/caf\xE9\"}"); },
         "line 1, column 22: a string that is not valid UTF-8"},
        {"a folder",
         [](const fs::path& file) {
             fs::create_directory(file);
             tolvanex::testing::write_file(file / "notes", "mine");
         },
         "it is a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Folders folders;
        const fs::path file = folders.dir / "data/Tolvanex/settings.json";
        fs::create_directories(file.parent_path());
        c.make(file);
        const auto old_bytes = [&](const fs::path& at) {
            return fs::is_directory(at) ? "folder: " + tolvanex::testing::read_file(at / "notes")
                                        : tolvanex::testing::read_file(at);
        };
        const std::string before = old_bytes(file);

        HeadlessUi ui;
        auto app = new_app(ui.context, folders.photos, std::nullopt, false);
        const std::string notice = "The settings file " + file.string() + " was not read: " + c.reason +
                                   ". The defaults are used; before the settings are saved, the file is kept as "
                                   "settings.json.unreadable.";
        EXPECT_EQ(app->settings_notice, notice);
        ui.frame([&] { update_frame(*app, ui.context); });
        const auto line = status_line_text(*app, std::chrono::steady_clock::now());
        EXPECT_EQ(line ? std::optional(line->text) : std::nullopt, notice);
        app->settings.thumbnail_size = 320.0f;  // as the size slider sets it
        save_on_exit(*app);
        drop_app(std::move(app));
        EXPECT_TRUE(threads_ended(ui, 10s));

        EXPECT_EQ(old_bytes(file.parent_path() / "settings.json.unreadable"), before);
        const LoadedSettings next_start = read_settings_file(file);
        EXPECT_EQ(next_start.notice, std::nullopt);
        EXPECT_EQ(next_start.settings.thumbnail_size, 320.0f);
    }
}

namespace {

// The second move of the run is held up by the test, as a slow disk would: the window closes
// while one photo is half moved. The move goes on a while after the test has begun to close.
class SlowSecondMove final : public PassThroughFileSystem {
public:
    std::atomic<bool> holding = false;
    std::atomic<bool> closing = false;

    std::expected<void, platform::MoveError> move_no_replace(const fs::path& from, const fs::path& to) override {
        if (++moves_ == 2) {
            holding = true;
            const auto deadline = std::chrono::steady_clock::now() + 20s;
            while (!closing && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
            std::this_thread::sleep_for(200ms);
        }
        return real().move_no_replace(from, to);
    }

private:
    std::atomic<int> moves_ = 0;
};

// For each of the stems, whether both its files are in `keep`; fails the test when they are apart
// or either is missing.
std::vector<bool> kept_pairs(const fs::path& folder, const std::vector<std::string>& stems) {
    std::vector<bool> kept;
    for (const std::string& stem : stems) {
        const bool raw_kept = fs::exists(folder / "keep" / (stem + ".CR2"));
        const bool jpeg_kept = fs::exists(folder / "keep" / (stem + ".JPG"));
        EXPECT_EQ(raw_kept, jpeg_kept) << stem << " was split";
        EXPECT_NE(raw_kept, fs::exists(folder / (stem + ".CR2"))) << stem;
        EXPECT_NE(jpeg_kept, fs::exists(folder / (stem + ".JPG"))) << stem;
        kept.push_back(raw_kept && jpeg_kept);
    }
    return kept;
}

}  // namespace

TEST(App, ClosingMidSortFinishesThePhotoBeingMovedAndMovesNoOther) {
    SlowSecondMove slow;
    platform::ScopedFileSystem scope(slow);  // before any thread starts
    TempDir dir;
    const ScopedEnv data{"LOCALAPPDATA", (dir / "data").string()};
    const fs::path photos = dir / "photos";
    const std::vector<std::string> stems = {"A", "B", "C", "D"};
    for (const std::string& stem : stems) {
        dir.write("photos/" + stem + ".CR2", "raw " + stem);
        dir.write("photos/" + stem + ".JPG", "jpeg " + stem);
    }
    HeadlessUi ui;
    auto app = new_app(ui.context, photos, std::nullopt, false);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while ((!app->final_order || app->busy || app->photos.size() < 4) && std::chrono::steady_clock::now() < deadline) {
        ui.frame([&] { update_frame(*app, ui.context); });
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_EQ(app->photos.size(), 4u);
    std::vector<PhotoId> ids;
    for (const PhotoGroup& photo : app->photos) ids.push_back(photo.id);
    ASSERT_TRUE(app->engine_commands.try_send(SortCommand{false, ids}));
    while (!slow.holding && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(slow.holding);

    slow.closing = true;
    save_on_exit(*app);
    drop_app(std::move(app));
    // The second move was the photo's second file: that photo is finished, no other begun.
    const std::vector<bool> at_exit = kept_pairs(photos, stems);
    EXPECT_EQ(std::count(at_exit.begin(), at_exit.end(), true), 1);
    EXPECT_TRUE(threads_ended(ui, 10s));
    EXPECT_EQ(kept_pairs(photos, stems), at_exit) << "a photo moved after the exit";
}

// Copies are set aside also in a folder where no file decodes, once the first screen shows that
// none could: empty files, and truncated downloads of one photo.
TEST(App, CopiesAreSetAsideInAFolderWithoutOnePicture) {
    // The first bytes of a camera JPEG: its EXIF header, cut off before any image data.
    const std::string truncated("\xFF\xD8\xFF\xE1\x00\x2A" "Exif\0\0II*\0\x08\0\0\0\x01\0\x12\x01\x03\0", 26);
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::string> set_aside;
    } cases[] = {
        {"empty files", {{"a.jpg", ""}, {"b.jpg", ""}, {"c.jpg", ""}}, {"b.jpg", "c.jpg"}},
        {"truncated downloads",
         {{"IMG_0001.JPG", truncated}, {"IMG_0001 (1).JPG", truncated}, {"IMG_0002.JPG", truncated + "2"}},
         {"IMG_0001 (1).JPG"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const ScopedEnv data{"LOCALAPPDATA", (dir / "data").string()};
        for (const auto& [name, bytes] : c.files) dir.write("photos/" + name, bytes);
        const fs::path photos = fs::canonical(dir / "photos");
        HeadlessUi ui;
        auto app = new_app(ui.context, photos, std::nullopt, false);
        const auto set_aside = [&] {
            return std::ranges::all_of(c.set_aside, [&](const std::string& name) { return fs::exists(photos / "rejected" / name); });
        };
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!set_aside() && std::chrono::steady_clock::now() < deadline) {
            ui.frame([&] { update_frame(*app, ui.context); });
            std::this_thread::sleep_for(2ms);
        }
        EXPECT_TRUE(set_aside()) << "no copies set aside";
        for (const auto& [name, bytes] : c.files) {
            const bool copy = std::ranges::find(c.set_aside, name) != c.set_aside.end();
            EXPECT_EQ(fs::exists(photos / name), !copy) << name;
            EXPECT_EQ(fs::exists(photos / "rejected" / name), copy) << name;
        }
        drop_app(std::move(app));
        EXPECT_TRUE(threads_ended(ui, 10s));
    }
}

// Before the window can ask for anything, the start folder is listed and the thumbnails of its
// first screen are made for the disk cache (written once the window exists) and handed to the UI:
// the first 256 photos as the grid shows them (capture order, newest first when so set), or from
// the saved place on. Beside them only photos of the first screen of the listing in path order
// are made, which is begun while the capture times are read, and no others.
TEST(App, TheStartFoldersFirstScreenIsMadeBeforeAnyFrame) {
    // 300 photos whose capture order is the reverse of their names' order.
    TempDir dir;
    const fs::path photos = dir / "photos";
    fs::create_directories(photos);
    std::vector<fs::path> by_name;
    for (int i = 0; i < 300; ++i) {
        char date[32];
        std::snprintf(date, sizeof date, "2024:05:01 %02d:%02d:00", (299 - i) / 60, (299 - i) % 60);
        by_name.push_back(photos / ("IMG_" + std::to_string(1000 + i) + ".JPG"));
        tolvanex::testing::ExifContent exif;
        exif.date_time_original = date;
        tolvanex::testing::write_file(by_name.back(), tolvanex::testing::jpeg_bytes(tolvanex::testing::ramp(48, 32),
                                                                                    tolvanex::testing::exif_block(exif)));
    }
    const fs::path folder = fs::canonical(photos);
    // The photo at a place in the grid's order.
    const auto shown = [&](bool newest_first, std::size_t k) { return by_name[newest_first ? k : 299 - k]; };

    struct Row {
        const char* name;
        bool newest_first;
        std::optional<std::size_t> resume_at;
        std::size_t first, end;  // the places in the grid whose thumbnails are made
    };
    const Row rows[] = {
        {"oldest first", false, std::nullopt, 0, 256},
        {"newest first", true, std::nullopt, 0, 256},
        {"from the saved place", false, 280, 280, 300},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path probe = dir / row.name;
        LoadedSettings loaded;
        loaded.settings.newest_first = row.newest_first;
        if (row.resume_at) loaded.settings.resume = Resume{folder, shown(row.newest_first, *row.resume_at), *row.resume_at, 0.0f};
        AppStart start = start_app(photos, probe, std::move(loaded));
        ASSERT_TRUE(start.opening);

        // Made: held for the disk cache until the window exists (a start that cannot make it
        // writes nothing), or written there.
        const auto made = [&](std::size_t k) {
            return !thumbnail_missing(*start.cache, shown(row.newest_first, k), thumbnail_size);
        };
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        for (std::size_t k = row.first; k < row.end; ++k) {
            while (!made(k) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
            ASSERT_TRUE(made(k)) << "place " << k;
        }
        // They are handed to the UI as well: its first frame has them without asking.
        tolvanex::testing::FakeClock clock;
        tolvanex::testing::FakeTextureSink sink(clock);
        const auto in_hand = [&] {
            start.textures->upload_decoded_images(sink, 0.0, TextureManager::resting_slice);
            for (std::size_t k = row.first; k < row.end; ++k) {
                if (start.textures->lookup_image(ImageKey(shown(row.newest_first, k), thumbnail_size))) return true;
            }
            return false;
        };
        bool handed = in_hand();
        while (!handed && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(2ms);
            handed = in_hand();
        }
        EXPECT_TRUE(handed);
        std::vector<fs::path> in_path_order = by_name;
        if (row.newest_first) std::ranges::reverse(in_path_order);
        std::size_t from = 0;
        if (row.resume_at) {
            from = static_cast<std::size_t>(std::ranges::find(in_path_order, shown(row.newest_first, *row.resume_at)) -
                                            in_path_order.begin());
        }
        const std::set<fs::path> provisional(in_path_order.begin() + static_cast<std::ptrdiff_t>(from),
                                             in_path_order.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(from + 256, 300)));
        std::this_thread::sleep_for(100ms);
        for (std::size_t k = 0; k < 300; ++k) {
            if ((k < row.first || k >= row.end) && made(k)) {
                EXPECT_TRUE(provisional.contains(shown(row.newest_first, k))) << "place " << k;
            }
        }
        EXPECT_FALSE(fs::exists(probe / "cache")) << "written before the window exists";
        write_held_stores(*start.cache);
        const ThumbnailCache on_disk(probe / "cache" / "v2");
        for (std::size_t k = row.first; k < row.end; ++k) {
            EXPECT_FALSE(thumbnail_missing(on_disk, shown(row.newest_first, k), thumbnail_size)) << "place " << k;
        }
    }
}
