// The real program over a settings file that a person broke by hand: the window says so and
// where the file will be kept, and the close keeps it there before it writes its own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "settings/settings.hpp"
#include "support/fixture_files.hpp"
#include "support/private_display.hpp"
#include "support/program.hpp"
#include "support/temp_dir.hpp"
#include "support/x_display.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tolvanex::testing::Program;
using tolvanex::testing::read_file;
using tolvanex::testing::XDisplay;

namespace {

// Pixels of the status line's red in the lowest 80 rows of the window.
int red_pixels_at_the_bottom(const std::vector<std::uint8_t>& shot, int width, int height) {
    int count = 0;
    // Only the lowest 80 rows are scanned, or the whole window if it is shorter; at a height of
    // 820 that is rows 740 to 819.
    for (int y = std::max(0, height - 80); y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Each pixel is four bytes in row order, so at x 10, y 2 and width 1240 it starts at
            // byte (2480 + 10) * 4 = 9960.
            const std::uint8_t* p = shot.data() + (std::size_t(y) * width + x) * 4;
            // A pixel counts as red when its first byte is above 200 and the next two are below
            // 120; the bool adds 0 or 1.
            count += p[0] > 200 && p[1] < 120 && p[2] < 120;
        }
    }
    return count;
}

TEST(SettingsFileE2e, AHandEditedFileWithATypoIsNamedOnScreenAndKeptAtTheClose) {
    tolvanex::testing::PrivateDisplay display;  // before the connection to it
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    XDisplay screen;
    ASSERT_TRUE(screen.open());
    tolvanex::testing::TempDir dir;
    const fs::path data = dir / "data";
    // The bare word oops makes the JSON unparseable.
    const std::string typo = R"({"thumbnail_size": 300.0, oops, "shortcuts": {"keep": {"key": "J"}}})";
    const fs::path file = dir.write("data/Tolvanex/settings.json", typo);
    dir.write("photos/a.txt", "not a photo");

    Program program({(dir / "photos").string()}, data, dir / "program.log");
    ASSERT_GT(program.pid(), 0);
    const auto window = screen.find_window("Tolvanex", program.pid(), 60s);
    ASSERT_TRUE(window) << read_file(dir / "program.log");
    int width = 0, height = 0;
    std::vector<std::uint8_t> shot;
    // Polls every 50 ms until more than 200 red pixels show. If the deadline passes first, the
    // last shot is still kept, so the check below fails with that picture saved.
    const auto deadline = std::chrono::steady_clock::now() + tolvanex::testing::scaled(30s);
    while (std::chrono::steady_clock::now() < deadline) {
        shot = screen.pixels(*window, width, height);
        if (!shot.empty() && red_pixels_at_the_bottom(shot, width, height) > 200) break;
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_FALSE(shot.empty());
    tolvanex::testing::save_screenshot(shot, width, height, dir / "settings-notice.png");
    EXPECT_GT(red_pixels_at_the_bottom(shot, width, height), 200) << "no status line";

    screen.request_close(*window);
    EXPECT_EQ(program.wait_exit(30s), 0) << read_file(dir / "program.log");
    // The broken text must be kept byte for byte beside the settings file, under the .unreadable
    // suffix.
    EXPECT_EQ(read_file(data / "Tolvanex/settings.json.unreadable"), typo);
    // Reads the file written at close the way the next start would; no notice means it parsed.
    const tolvanex::LoadedSettings next_start = tolvanex::read_settings_file(file);
    EXPECT_EQ(next_start.notice, std::nullopt);
    ASSERT_TRUE(next_start.settings.last_folder);
    // equivalent compares the files themselves, not the spelling of the paths, and it throws if
    // either path is missing.
    EXPECT_TRUE(fs::equivalent(*next_start.settings.last_folder, dir / "photos"));
}

}  // namespace
