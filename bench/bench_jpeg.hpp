#pragma once
// JPEG files for the benchmarks, made with libjpeg-turbo.
#include <turbojpeg.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace bench {

// RGB pixels as a 4:2:0 JPEG.
inline std::string encode_jpeg(const std::vector<unsigned char>& rgb, int width, int height, int quality) {
    tjhandle handle = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    if (tjCompress2(handle, rgb.data(), width, 0, height, TJPF_RGB, &jpeg, &size, TJSAMP_420, quality, 0) != 0) std::abort();
    std::string bytes(reinterpret_cast<const char*>(jpeg), size);
    tjFree(jpeg);
    tjDestroy(handle);
    return bytes;
}

// A 6000 x 4000 picture of smooth gradients with a little texture, quality 90, 4:2:0: about what a
// camera writes. Each seed gives another picture.
inline std::string camera_jpeg(unsigned seed = 0) {
    const int width = 6000, height = 4000;
    std::vector<unsigned char> rgb(std::size_t{width} * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            unsigned char* p = rgb.data() + (std::size_t{static_cast<unsigned>(y)} * width + x) * 3;
            const unsigned noise = ((static_cast<unsigned>(x) + seed) * 2654435761u ^ static_cast<unsigned>(y) * 40503u) >> 27;
            p[0] = static_cast<unsigned char>(x * 255 / width + noise + seed * 40);
            p[1] = static_cast<unsigned char>(y * 255 / height + noise);
            p[2] = static_cast<unsigned char>((x + y + seed * 17) % 256);
        }
    }
    return encode_jpeg(rgb, width, height, 90);
}

// An APP1 segment carrying a TIFF structure as its EXIF block, to insert after the JPEG's SOI.
inline std::string exif_segment(const std::string& tiff) {
    const std::string body = std::string("Exif\0\0", 6) + tiff;
    const auto length = static_cast<unsigned>(body.size() + 2);
    return std::string{'\xFF', '\xE1', static_cast<char>(length >> 8), static_cast<char>(length)} + body;
}

}  // namespace bench
