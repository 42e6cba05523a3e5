#pragma once
// A texture sink that records what it is asked for, counts live textures, can charge time to a
// fake clock per texture, and can be told to fail.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "textures/texture_sink.hpp"

namespace tolvanex::testing {

struct FakeClock {
    std::chrono::steady_clock::time_point now{};
    std::chrono::steady_clock::time_point operator()() const { return now; }
};

class FakeTextureSink : public TextureSink {
public:
    explicit FakeTextureSink(FakeClock& clock) : clock_(clock) {}

    std::expected<TextureHandle, std::string> create_texture(std::string_view name, std::uint32_t width,
                                                             std::uint32_t height,
                                                             std::span<const std::uint8_t> rgba) override {
        clock_.now += cost;
        if (failure) return std::unexpected(*failure);
        names.emplace_back(name);
        bytes_created += rgba.size();
        return std::make_shared<const Counted>(width, height, live);
    }

    int live_textures() const { return *live; }

    std::chrono::nanoseconds cost{0};  // charged to the clock per texture
    std::optional<std::string> failure;
    std::vector<std::string> names;
    std::uint64_t bytes_created = 0;

private:
    class Counted : public Texture {
    public:
        Counted(std::uint32_t width, std::uint32_t height, std::shared_ptr<int> live)
            : Texture(width, height, {{1, 0, 0, width, height}}), live_(std::move(live)) {
            ++*live_;
        }
        ~Counted() override { --*live_; }

    private:
        std::shared_ptr<int> live_;
    };

    FakeClock& clock_;
    std::shared_ptr<int> live = std::make_shared<int>(0);
};

}  // namespace tolvanex::testing
