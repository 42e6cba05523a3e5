/*
 * Every create, allocate and row write first advances the shared FakeClock by `cost` and only then
 * checks its failure string, so a failed call still takes time and records nothing. Successful
 * creates and allocations append the name and return a Counted texture; its constructor and
 * destructor move the shared `live` counter, which `live_textures` reads. Row writes are kept as
 * RowWrite entries pointing at the texture they went to.
 */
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

// Calling it returns `now`, which starts at the clock's epoch and moves only when a test or the
// sink advances it.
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
        // Charged before the failure check, so a refused call costs as much time as a successful
        // one.
        clock_.now += cost;
        if (failure) return std::unexpected(*failure);
        names.emplace_back(name);
        bytes_created += rgba.size();
        // Each texture holds its own share of `live`, so the counter stays valid while any texture
        // outlives the sink.
        return std::make_shared<const Counted>(++last_id, width, height, live);
    }

    std::expected<TextureHandle, std::string> allocate_texture(std::string_view name, std::uint32_t width,
                                                               std::uint32_t height) override {
        clock_.now += cost;
        if (failure) return std::unexpected(*failure);
        names.emplace_back(name);
        return std::make_shared<const Counted>(++last_id, width, height, live);
    }

    std::optional<std::string> write_rows(const Texture& texture, std::uint32_t first_row,
                                          std::span<const std::uint8_t> rgba) override {
        clock_.now += cost;
        if (write_failure) return write_failure;
        // Only the first byte of the data is kept, 0 for an empty write, which is enough to tell
        // which rows' data arrived.
        writes.push_back(RowWrite{&texture, first_row, rgba.size(), rgba.empty() ? std::uint8_t{0} : rgba.front()});
        bytes_written += rgba.size();
        return std::nullopt;
    }

    // Only counts the calls; nothing is freed.
    void release_spares() override { ++spare_releases; }

    int live_textures() const { return *live; }

    struct RowWrite {
        const Texture* texture;
        std::uint32_t first_row;
        std::size_t bytes;
        std::uint8_t first_byte;
    };

    std::chrono::nanoseconds cost{0};  // charged to the clock per texture and per row write
    std::optional<std::string> failure;
    std::optional<std::string> write_failure;
    std::vector<std::string> names;
    std::uint64_t bytes_created = 0;
    std::vector<RowWrite> writes;
    std::uint64_t bytes_written = 0;
    std::uint64_t last_id = 0;  // each texture has a name of its own, from 1 on
    int spare_releases = 0;

private:
    class Counted : public Texture {
    public:
        Counted(std::uint64_t id, std::uint32_t width, std::uint32_t height, std::shared_ptr<int> live)
            : Texture(width, height, {{id, 0, 0, width, height}}), live_(std::move(live)) {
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
