// Grid frames over a listing of 50,000 photos whose thumbnails are all loaded, without a window:
// the processor time of one frame (the requests and withdrawals of the frame body, the grid, the
// toolkit's draw lists) while the view is moved through the whole grid. Prints percentiles.
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "app.hpp"
#include "grid.hpp"
#include "support/headless_ui.hpp"

using namespace tolvanex;

int main() {
    constexpr std::size_t count = 50000;
    tolvanex::testing::HeadlessUi ui;
    auto commands = bounded_channel<EngineCommand>(32);
    auto replies = unbounded_channel<EngineReply>();
    auto results = unbounded_channel<DecodeResult>();
    auto queue = std::make_shared<DecodeQueue>();
    App app(commands.sender, std::move(replies.receiver), TextureManager(std::move(results.receiver), queue), Settings{},
            std::nullopt);
    app.folder = "/home/someone/Pictures/2024";

    std::mt19937 random(50000);
    const float aspects[] = {1.5f, 1.5f, 1.5f, 0.6666667f, 0.6666667f, 1.3333334f, 1.0f, 1.7777778f};
    for (std::size_t i = 0; i < count; ++i) {
        app.photos.push_back(PhotoGroup{{"/home/someone/Pictures/2024/DSC_" + std::to_string(10000 + i) + ".JPG"}, i,
                                        aspects[random() % std::size(aspects)]});
    }
    app.rotations.assign(count, 0);
    app.grid_layout.dirty = true;

    // Every thumbnail is loaded (as tiny textures), so that every cell paints an image.
    for (const PhotoGroup& photo : app.photos) {
        const ImageKey key(photo.files[0], thumbnail_size);
        app.texture_manager.request_image(key, priority_visible);
        DecodedImage image{2, 2, std::vector<std::uint8_t>(16), true};
        if (!results.sender.try_send(DecodeResult{key, std::move(image), app.texture_manager.generation()})) return 1;
    }
    while (app.texture_manager.uploads() < count) app.texture_manager.upload_decoded_images(ui.textures, 0);

    const auto frame = [&] {
        ui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
            ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoDecoration);
            app.texture_manager.clear_wanted();
            show_grid(app, ui.context);
            app.texture_manager.withdraw_unwanted_requests();
            ImGui::End();
        });
    };
    frame();  // lays the grid out

    // From top to bottom in steps of a few rows, as a fast scroll would.
    std::vector<double> ms;
    for (std::size_t k = 0; k < count; k += 97) {
        app.selected = k;
        app.scroll_to_selected = true;
        const auto start = std::chrono::steady_clock::now();
        frame();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) { return ms[static_cast<std::size_t>(q * static_cast<double>(ms.size() - 1))]; };
    std::printf("grid frames over %zu photos (%zu rows), %zu frames: p50 %.3f ms, p95 %.3f ms, max %.3f ms\n", count,
                app.grid_layout.rows.size(), ms.size(), at(0.5), at(0.95), ms.back());
    return 0;
}
