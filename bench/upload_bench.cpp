// The UI thread's texture upload in a real OpenGL context (run it under Xvfb): ten native-size
// 6000 x 4000 decode results (96 MB of RGBA each) arrive on the result channel while the frame
// loop calls `upload_decoded_images` once a frame. Prints the longest single call, which is the
// longest stall of the window, and how many frames it took until all ten were loaded.

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "textures.hpp"
#include "textures/texture_manager.hpp"

using namespace tolvanex;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int image_count = 10;
constexpr std::uint32_t width = 6000, height = 4000;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

ImageKey native_key(int i) { return ImageKey("/photos/DSC_" + std::to_string(1000 + i) + ".NEF", native_size); }

// A worker's native decode: new pixels for every result, as a decode makes them.
void deliver_all(Sender<DecodeResult> sender, std::uint64_t generation) {
    for (int i = 0; i < image_count; ++i) {
        DecodedImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4,
                                                                     static_cast<std::uint8_t>(i * 20)),
                           false};
        if (!sender.send(DecodeResult{native_key(i), std::move(image), generation})) return;
    }
}

// Passes every call on to the GL sink and keeps the longest of each kind.
class TimingSink final : public TextureSink {
    template <class Call>
    static auto timed(double& longest, Call call) {
        const auto start = Clock::now();
        auto result = call();
        longest = std::max(longest, ms(Clock::now() - start));
        return result;
    }

public:
    explicit TimingSink(TextureSink& sink) : sink_(sink) {}

    std::expected<TextureHandle, std::string> create_texture(std::string_view name, std::uint32_t w, std::uint32_t h,
                                                             std::span<const std::uint8_t> rgba) override {
        return timed(create, [&] { return sink_.create_texture(name, w, h, rgba); });
    }
    std::expected<TextureHandle, std::string> allocate_texture(std::string_view name, std::uint32_t w,
                                                               std::uint32_t h) override {
        return timed(allocate, [&] { return sink_.allocate_texture(name, w, h); });
    }
    std::optional<std::string> write_rows(const Texture& texture, std::uint32_t first_row,
                                          std::span<const std::uint8_t> rgba) override {
        return timed(write, [&] { return sink_.write_rows(texture, first_row, rgba); });
    }

    double create = 0, allocate = 0, write = 0;

private:
    TextureSink& sink_;
};

}  // namespace

int main() {
    if (glfwInit() != GLFW_TRUE) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    GLFWwindow* window = glfwCreateWindow(640, 480, "upload bench", nullptr, nullptr);
    if (window == nullptr) return 1;
    glfwMakeContextCurrent(window);
    std::printf("renderer: %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));

    for (int run = 0; run < 3; ++run) {
        GlTextureSink gl_sink;
        TimingSink sink(gl_sink);
        auto queue = std::make_shared<DecodeQueue>();
        auto ends = bounded_channel<DecodeResult>(decode_result_capacity);
        TextureManager manager(std::move(ends.receiver), queue);
        for (int i = 0; i < image_count; ++i) manager.request_image(native_key(i), priority_viewer);
        std::thread worker(deliver_all, std::move(ends.sender), manager.generation());

        std::vector<double> calls;
        Clock::duration longest_with_finish{};
        const auto start = Clock::now();
        while (manager.uploads() < image_count) {
            const auto before = Clock::now();
            manager.upload_decoded_images(sink, 0.0);
            const auto after = Clock::now();
            glFinish();  // any copy the driver put off is charged to this frame too
            calls.push_back(ms(after - before));
            longest_with_finish = std::max(longest_with_finish, Clock::now() - before);
            manager.clear_wanted();  // nothing drawn: every loaded image may be evicted
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const double total = ms(Clock::now() - start);
        worker.join();
        std::sort(calls.begin(), calls.end());
        std::printf("run %d: longest call %.1f ms (%.1f ms with glFinish), 99th pct %.1f ms, median %.2f ms, "
                    "%zu frames, all %d loaded after %.0f ms; longest sink calls: create %.1f, allocate %.1f, "
                    "write rows %.1f ms\n",
                    run, calls.back(), ms(longest_with_finish), calls[calls.size() * 99 / 100], calls[calls.size() / 2],
                    calls.size(), image_count, total, sink.create,
                    sink.allocate, sink.write);
    }
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}
