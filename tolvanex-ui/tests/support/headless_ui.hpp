#pragma once
// The App's world without a window: a toolkit context with a built font atlas and the window's
// key input, a repaint hub that wakes nobody, and a texture sink that records instead of drawing.
#include <imgui.h>

#include <memory>

#include "support/fake_texture_sink.hpp"
#include "window/context.hpp"
#include "window/toolkit.hpp"

namespace tolvanex::testing {

class HeadlessUi {
public:
    HeadlessUi() {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1240, 820);
        io.DeltaTime = 1.0f / 60.0f;
        setup_key_input(io);
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    }
    ~HeadlessUi() { ImGui::DestroyContext(); }
    HeadlessUi(const HeadlessUi&) = delete;
    HeadlessUi& operator=(const HeadlessUi&) = delete;

    // One toolkit frame around `body`.
    template <class Body>
    void frame(Body&& body) {
        ImGui::NewFrame();
        context.set_input_time(ImGui::GetTime());
        body();
        ImGui::Render();
        static_cast<void>(context.take_commands());
    }

    // Holders of the hub besides `context`: repaint callbacks of threads still running.
    long hub_holders() const { return hub.use_count() - 2; }

    FakeClock clock;
    FakeTextureSink textures{clock};
    std::shared_ptr<RepaintHub> hub = std::make_shared<RepaintHub>(nullptr);
    WindowContext context{hub, textures};
};

}  // namespace tolvanex::testing
