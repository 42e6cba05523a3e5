#pragma once
// An imaging component that opens every path as a frame of a chosen size, so that frame sizes
// no test file could reach (the decoding budget) and exact pixels reach wic_decode.
#include <cstring>
#include <functional>

#include "platform/imaging.hpp"

namespace tolvanex::testing {

class FakeImaging final : public platform::ImagingCodecs {
public:
    // The pixel (x, y) of a copy of `width` x `height`: what the frame holds at that size.
    using Paint = std::function<void(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
                                     std::uint8_t* rgba)>;

    FakeImaging(platform::FrameSize size, Paint paint) : size_(size), paint_(std::move(paint)) {}

    // What the last copy asked for.
    platform::FrameSize copied{};

    std::expected<std::unique_ptr<platform::ImageFrame>, platform::ImagingError> open_frame(const fs::path&) override {
        return std::make_unique<Frame>(*this);
    }

private:
    class Frame final : public platform::ImageFrame {
    public:
        explicit Frame(FakeImaging& owner) : owner_(owner) {}
        platform::FrameSize size() const override { return owner_.size_; }
        std::expected<void, platform::ImagingError> copy_pixels(std::uint32_t width, std::uint32_t height,
                                                                std::span<std::uint8_t> out) override {
            owner_.copied = {width, height};
            for (std::uint32_t y = 0; y < height; ++y) {
                for (std::uint32_t x = 0; x < width; ++x) owner_.paint_(x, y, width, height, out.data() + (std::size_t{y} * width + x) * 4);
            }
            return {};
        }

    private:
        FakeImaging& owner_;
    };

    platform::FrameSize size_;
    Paint paint_;
};

}  // namespace tolvanex::testing
