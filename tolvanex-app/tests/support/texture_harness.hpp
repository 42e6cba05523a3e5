#pragma once
// A TextureManager wired to a real queue and result channel, a fake sink and a fake clock, with
// the frame order of the user interface.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_texture_sink.hpp"
#include "textures/decode_queue.hpp"
#include "textures/decode_result.hpp"
#include "textures/texture_manager.hpp"

namespace tolvanex::testing {

inline DecodedImage still_of(std::size_t bytes, bool reduced = false) {
    DecodedImage image;
    image.width = static_cast<std::uint32_t>(bytes / 4);
    image.height = 1;
    image.pixels.assign(bytes, 0x7f);
    image.reduced = reduced;
    return image;
}

inline Animation animation_of(std::size_t frames, std::uint32_t width, std::uint32_t height) {
    Animation animation;
    animation.frames.assign(frames, std::vector<std::uint8_t>(std::size_t{width} * height * 4, 0x40));
    for (std::size_t i = 0; i < frames; ++i) animation.end_times.push_back(100 * (i + 1));
    animation.canvas_width = width * 2;
    animation.canvas_height = height * 2;
    animation.frame_width = width;
    animation.frame_height = height;
    return animation;
}

struct Harness {
    explicit Harness(TextureBudgets budgets = {}) : Harness(unbounded_channel<DecodeResult>(), budgets) {}
    Harness(ChannelEnds<DecodeResult> ends, TextureBudgets budgets)
        : sender(std::move(ends.sender)),
          manager(std::move(ends.receiver), queue, budgets, std::ref(clock), std::ref(rest_clock)) {}

    // A result of the current folder, as a worker would send it.
    void deliver(const ImageKey& key, DecodeOutcome outcome) { deliver(key, std::move(outcome), manager.generation()); }
    void deliver(const ImageKey& key, DecodeOutcome outcome, std::uint64_t generation) {
        ASSERT_TRUE(sender.try_send(DecodeResult{key, std::move(outcome), generation}).has_value());
    }

    void upload() { manager.upload_decoded_images(sink, 12.5); }

    // One frame of a shown listing: upload, then the requests of `draw`, then the withdrawal.
    template <class Draw>
    void frame(Draw draw) {
        upload();
        manager.clear_wanted();
        draw();
        manager.withdraw_unwanted_requests();
    }

    // The keys of the live jobs, in the order the workers would get them ("path@size/priority").
    std::vector<std::string> drain_jobs() {
        queue_decode_job(*queue, ImageKey("/end-of-jobs", 1), 0, manager.generation());
        std::vector<std::string> names;
        for (;;) {
            const auto job = next_decode_job(*queue);
            if (!job || job->key.path() == "/end-of-jobs") return names;
            names.push_back(job->key.path().string() + "@" + std::to_string(job->key.size()) + "/" +
                            std::to_string(job->priority));
        }
    }

    bool ready(const ImageKey& key) { return manager.lookup_image(key).has_value(); }

    std::shared_ptr<DecodeQueue> queue = std::make_shared<DecodeQueue>();
    FakeClock clock;       // the upload slice's
    FakeClock rest_clock;  // how long the view rests
    FakeTextureSink sink{clock};
    Sender<DecodeResult> sender;
    TextureManager manager;
};

}  // namespace tolvanex::testing
