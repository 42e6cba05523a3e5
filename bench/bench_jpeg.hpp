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

// An APP1 segment carrying a TIFF structure as its EXIF block, to insert after the JPEG's SOI.
inline std::string exif_segment(const std::string& tiff) {
    const std::string body = std::string("Exif\0\0", 6) + tiff;
    const auto length = static_cast<unsigned>(body.size() + 2);
    return std::string{'\xFF', '\xE1', static_cast<char>(length >> 8), static_cast<char>(length)} + body;
}

}  // namespace bench
