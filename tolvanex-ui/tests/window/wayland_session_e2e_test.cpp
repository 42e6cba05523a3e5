// The real program on a Wayland desktop, where a compositor's socket is there beside the X server
// that the session's Xwayland runs: it is an X11 window there, takes keys and closes on SIGTERM
// with its settings saved. Starts that lack the display or the session's runtime folder say what
// is missing and nothing of Wayland's.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/fixture_files.hpp"
#include "support/image_fixtures.hpp"
#include "support/private_display.hpp"
#include "support/program.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/x_display.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tolvanex::testing::Program;
using tolvanex::testing::read_file;
using tolvanex::testing::wait_until;
using tolvanex::testing::XDisplay;

namespace {

bool mentions_wayland(const std::string& output) {
    return output.find("ayland") != std::string::npos || output.find("XDG_RUNTIME_DIR") != std::string::npos;
}

class WaylandSession : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
        ASSERT_TRUE(screen.open());
        fs::create_directories(photos);
        namespace fixtures = tolvanex::testing;
        for (int n = 1; n <= 3; ++n) {
            char name[32];
            std::snprintf(name, sizeof name, "IMG_%04d.JPG", n);
            const auto shade = static_cast<std::uint8_t>(60 * n);
            fixtures::write_file(photos / name, fixtures::jpeg_bytes(fixtures::solid(480, 320, shade, 120, 200 - shade)));
        }
    }

    // A compositor without an input seat, as a headless session has, listening on the socket
    // name a desktop gives its first one, in a runtime folder of the test's own.
    void start_compositor() {
        fs::create_directories(runtime);
        ASSERT_EQ(chmod(runtime.c_str(), 0700), 0);
        compositor.emplace(std::vector<std::string>{"env", "XDG_RUNTIME_DIR=" + runtime.string(), "weston",
                                                    "--backend=headless-backend.so", "--socket=wayland-0",
                                                    "--idle-time=0"});
        ASSERT_TRUE(wait_until(30s, [&] { return fs::exists(runtime / "wayland-0"); }))
            << "weston did not start (scripts/install-deps.sh installs it)";
    }

    std::string log(const char* name) const { return read_file(dir / name); }

    std::size_t kept() const {
        const fs::path keep = photos / "keep";
        if (!fs::is_directory(keep)) return 0;
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(keep), fs::directory_iterator()));
    }

    tolvanex::testing::TempDir dir;
    fs::path photos = dir / "photos";
    fs::path data = dir / "data";
    fs::path runtime = dir / "runtime";
    tolvanex::testing::PrivateDisplay display;  // before every connection to it
    XDisplay screen;
    std::optional<tolvanex::testing::Daemon> compositor;
};

}  // namespace

TEST_F(WaylandSession, BesideACompositorsSocketItIsAnX11WindowThatTakesAKeyAndClosesOnSigterm) {
    start_compositor();
    Program program({photos.string()}, data, dir / "program.log", true,
                    {"XDG_RUNTIME_DIR=" + runtime.string(), "WAYLAND_DISPLAY=wayland-0"});
    ASSERT_GT(program.pid(), 0);
    const auto window = screen.find_window("Tolvanex", program.pid(), 60s);
    ASSERT_TRUE(window) << "no X11 window\n" << log("program.log");

    ASSERT_TRUE(tolvanex::testing::run({"xdotool", "windowfocus", "--sync", std::to_string(*window)}));
    // K keeps once the folder is listed, which a loaded machine may take a while for: pressed
    // again until it does.
    EXPECT_TRUE(wait_until(60s, [&] {
        if (kept() > 0) return true;
        tolvanex::testing::run({"xdotool", "key", "--clearmodifiers", "k"});
        return static_cast<bool>(wait_until(5s, [&] { return kept() > 0; }));
    })) << "K kept nothing\n" << log("program.log");

    ASSERT_EQ(kill(program.pid(), SIGTERM), 0);
    EXPECT_EQ(program.wait_exit(30s), 128 + SIGTERM) << log("program.log");
    const std::string settings = read_file(data / "Tolvanex" / "settings.json");
    EXPECT_NE(settings.find(photos.string()), std::string::npos) << settings;
    EXPECT_FALSE(mentions_wayland(log("program.log"))) << log("program.log");
    // Nothing lost: each photo is in the folder or in keep.
    std::size_t found = 0;
    for (const auto& entry : fs::recursive_directory_iterator(photos)) found += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(found, 3u);
}

TEST_F(WaylandSession, StartsWithoutADisplayOrARuntimeFolderSayWhatIsMissing) {
    start_compositor();
    {
        SCOPED_TRACE("no display, a compositor's socket there");
        Program program({photos.string()}, data, dir / "no-display.log", false,
                        {"XDG_RUNTIME_DIR=" + runtime.string(), "WAYLAND_DISPLAY=wayland-0"});
        ASSERT_GT(program.pid(), 0);
        EXPECT_EQ(program.wait_exit(30s), 1);
        const std::string output = log("no-display.log");
        EXPECT_TRUE(output.starts_with("Error: ")) << output;
        EXPECT_NE(output.find("DISPLAY"), std::string::npos) << output;
        EXPECT_FALSE(mentions_wayland(output)) << output;
        EXPECT_FALSE(fs::exists(data));
    }
    {
        SCOPED_TRACE("no runtime folder");
        const tolvanex::testing::ScopedEnv no_runtime("XDG_RUNTIME_DIR", std::nullopt);
        const tolvanex::testing::ScopedEnv no_wayland("WAYLAND_DISPLAY", std::nullopt);
        Program program({photos.string()}, data, dir / "no-runtime.log");
        ASSERT_GT(program.pid(), 0);
        const auto window = screen.find_window("Tolvanex", program.pid(), 60s);
        ASSERT_TRUE(window) << log("no-runtime.log");
        screen.request_close(*window);
        EXPECT_EQ(program.wait_exit(30s), 0) << log("no-runtime.log");
        EXPECT_FALSE(mentions_wayland(log("no-runtime.log"))) << log("no-runtime.log");
    }
}
