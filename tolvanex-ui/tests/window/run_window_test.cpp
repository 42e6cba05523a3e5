// The window loop with a scripted App in a real window: screenshots arrive as events of a later
// frame, the zoom rebuilds the fonts between frames, viewport commands act after the frame, and a
// close command ends the loop with save_on_exit before the release.
#include "window/run_window.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "window/fonts.hpp"
#include "window/toolkit.hpp"

using namespace tolvanex;

namespace {

struct Record {
    std::vector<std::string> calls;
    std::vector<float> delta_times;
    std::optional<ScreenshotEvent> screenshot;
    float font_size_at_zoom = 0;
    float font_size_at_double = 0;  // at 2 pixels per point
    std::optional<Rect> inner_after_resize;
    int frames = 0;
};

// Runs one step per frame; the last step closes the window.
class ScriptedApp final : public WindowApp {
public:
    using Step = std::function<void(WindowContext&, Record&)>;
    ScriptedApp(Record& record, std::vector<Step> steps) : record_(record), steps_(std::move(steps)) {}
    ~ScriptedApp() override { record_.calls.push_back("release"); }

    void filter_input(WindowContext&, std::vector<InputEvent>&) override {}
    void update(WindowContext& context) override {
        record_.delta_times.push_back(ImGui::GetIO().DeltaTime);
        ImGui::Begin("probe");
        ImGui::Text("Tolvanex \xe2\x80\xa6 caf\xc3\xa9");
        ImGui::End();
        for (const InputEvent& event : context.events()) {
            if (const auto* shot = std::get_if<ScreenshotEvent>(&event)) record_.screenshot = *shot;
        }
        const std::size_t step = static_cast<std::size_t>(record_.frames++);
        if (step < steps_.size()) steps_[step](context, record_);
        context.request_repaint();
    }
    void save_on_exit() override { record_.calls.push_back("save_on_exit"); }

private:
    Record& record_;
    std::vector<Step> steps_;
};

// In a child process that ends as the program does (std::_Exit): the OpenGL driver keeps a few
// bytes until the process ends, which the leak checker of a normal exit would count.
void run_scripted_window() {
    Record record;
    WindowOptions options{"run_window test", {}, 900, 600, 820, 560, false};
    std::vector<ScriptedApp::Step> steps = {
        // A new toolkit window stays hidden in its first frame, while it measures itself.
        [](WindowContext&, Record&) {},
        [](WindowContext& c, Record&) { c.send(ScreenshotCommand{}); },
        [](WindowContext& c, Record&) { c.set_zoom_factor(1.5f); },
        [](WindowContext& c, Record& r) {
            r.font_size_at_zoom = current_font_pixels();
            c.set_zoom_factor(2.0f);
        },
        [](WindowContext& c, Record& r) {
            r.font_size_at_double = current_font_pixels();
            c.set_zoom_factor(1.0f);
        },
        [](WindowContext& c, Record&) { c.send(InnerSizeCommand{1000, 700}); },
        [](WindowContext& c, Record& r) {
            r.inner_after_resize = c.viewport().inner_rect;
            c.send(CloseCommand{});
        },
    };
    const auto result = run_window(options, [&](CreationContext&) {
        return std::make_unique<ScriptedApp>(record, std::move(steps));
    });
    if (const char* keep = std::getenv("TOLVANEX_SCREENSHOTS"); keep != nullptr && record.screenshot) {
        // For a person to look at: the text must show its ellipsis and accent.
        std::filesystem::create_directories(keep);
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = record.screenshot->width;
        image.height = record.screenshot->height;
        image.format = PNG_FORMAT_RGBA;
        const auto file = std::filesystem::path(keep) / "run-window-text.png";
        png_image_write_to_file(&image, file.c_str(), 0, record.screenshot->rgba.data(), 0, nullptr);
    }
    std::string problems;
    const auto check = [&](bool ok, const char* what) {
        if (!ok) problems += std::string(what) + "\n";
    };
    check(result.has_value(), result ? "" : result.error().c_str());
    check(record.frames == 7, "seven frames, the last one closing");
    check(record.calls == std::vector<std::string>{"save_on_exit", "release"}, "save_on_exit, then the release");
    for (const float dt : record.delta_times) check(dt > 0.0f, "a positive frame time");
    check(record.screenshot && record.screenshot->width == 900 && record.screenshot->height == 600 &&
              record.screenshot->rgba.size() == 900u * 600u * 4u,
          "a screenshot of the whole window in a later frame");
    if (record.screenshot && record.screenshot->rgba.size() == 900u * 600u * 4u) {
        // The panel-coloured background fills the corner that no window covers; rows top to bottom.
        const std::uint8_t* corner = record.screenshot->rgba.data() + (599u * 900u + 899u) * 4u;
        check(corner[0] == 13 && corner[1] == 17 && corner[2] == 23, "the background colour at the bottom right");
    }
    check(record.font_size_at_zoom == std::round(body_points * 1.5f), "fonts rasterised for the new zoom");
    check(record.font_size_at_double == body_points * 2.0f, "fonts rasterised for 2 pixels per point");
    check(record.inner_after_resize && record.inner_after_resize->width() == 1000.0f &&
              record.inner_after_resize->height() == 700.0f,
          "the inner size the command asked for");
    std::fputs(problems.c_str(), stderr);
    std::fflush(stderr);
    std::_Exit(problems.empty() ? 0 : 1);
}

}  // namespace

TEST(RunWindow, CommandsActAfterTheFrameAndTheLoopEndsWithSaveThenRelease) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run_scripted_window(), ::testing::ExitedWithCode(0), "");
}

TEST(RunWindow, WithoutADisplayTheErrorIsTheWindowSystemsText) {
    const char* display = std::getenv("DISPLAY");
    const std::string saved = display != nullptr ? display : "";
    unsetenv("DISPLAY");
    bool created = false;
    const auto result = run_window(WindowOptions{"no display", {}, 900, 600, 820, 560, true},
                                   [&](CreationContext&) -> std::unique_ptr<WindowApp> {
                                       created = true;
                                       return nullptr;
                                   });
    if (display != nullptr) setenv("DISPLAY", saved.c_str(), 1);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("DISPLAY"), std::string::npos) << result.error();
    EXPECT_FALSE(created);
}
