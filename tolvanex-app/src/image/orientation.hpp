#pragma once
// The transforms that make stored pixels upright for each EXIF Orientation value.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "image/decoded_image.hpp"

namespace tolvanex {

// True for 5 to 8: the upright image's width is the stored height.
bool orientation_swaps(std::uint16_t orientation);

// Turns the image upright in place (2 to 4 without a second buffer); values outside 2 to 8
// leave it unchanged. Width and height are exchanged for 5 to 8.
void apply_orientation(DecodedImage& image, std::uint16_t orientation);

// For orientations 5 to 8: writes the stored rows [first, first + count) of a width x height
// image, `count` rows of width * 4 bytes at `rows`, to their places in `turned`, the upright
// height x width image; a decoder can so turn its rows as they come, without a second image.
void turn_rows(const std::uint8_t* rows, std::size_t first, std::size_t count, std::size_t width, std::size_t height,
               std::uint16_t orientation, std::uint8_t* turned);

// Turns the stored rows of a width x height image (orientations 5 to 8) into `turned`, a band at
// a time, as a decoder hands them over. The turn is bound by memory, not arithmetic, and costs a
// good part of a decode; for a large image it runs on a second thread while the decoder fills the
// next band, so that it adds almost nothing to the decode's wall time.
class BandTurner {
public:
    static constexpr std::size_t band_rows = 64;  // as tall as a turning tile

    // `turned` must stay valid until the turner is gone.
    BandTurner(std::size_t width, std::size_t height, std::uint16_t orientation, std::uint8_t* turned);
    // Waits for the band being turned; bands still waiting are dropped.
    ~BandTurner();
    BandTurner(const BandTurner&) = delete;
    BandTurner& operator=(const BandTurner&) = delete;

    // Room for band_rows rows of width * 4 bytes for the decoder to fill; waits while every band
    // is still to be turned.
    std::uint8_t* free_band();
    // Hands over the band free_band gave last, filled with the stored rows [first, first + count).
    void turn(std::size_t first, std::size_t count);
    // Waits until every band handed over is in `turned`.
    void finish();

private:
    static constexpr std::size_t band_count = 3;
    struct Band {
        std::vector<std::uint8_t> rows;
        std::size_t first = 0;
        std::size_t count = 0;
    };
    void turn_band(const std::uint8_t* rows, std::size_t first, std::size_t count) const;
    void run();

    std::size_t width_, height_;
    std::uint16_t orientation_;
    std::uint8_t* turned_;
    Band bands_[band_count];
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t handed_ = 0;  // bands handed over so far; band i lives in bands_[i % band_count]
    std::size_t done_ = 0;    // of those, bands in `turned`
    bool stopping_ = false;
    std::thread thread_;  // last: started once everything above exists; none for a small image
};

// Displayed width / height of a stored width x height image: height / width for the values that
// swap, in 32-bit floating point; none when a side is 0.
std::optional<float> displayed_aspect(std::uint32_t width, std::uint32_t height, std::uint16_t orientation);

}  // namespace tolvanex
