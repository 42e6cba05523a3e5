#pragma once
// JPEG files and folders of them for the benchmarks, made with libjpeg-turbo.
#include <turbojpeg.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace bench {

namespace fs = std::filesystem;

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

// A picture of smooth gradients with a little texture, 6000 x 4000 unless said, quality 90, 4:2:0:
// about what a camera writes. Each seed gives another picture.
inline std::string camera_jpeg(unsigned seed = 0, int width = 6000, int height = 4000) {
    std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3);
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

// Smooth gradients with a little texture, as camera_jpeg, coded 4:4:4, progressive or baseline.
inline std::string photo_444_jpeg(int width, int height, bool progressive) {
    std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            unsigned char* p = rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
            const unsigned noise = (static_cast<unsigned>(x) * 2654435761u ^ static_cast<unsigned>(y) * 40503u) >> 28;
            p[0] = static_cast<unsigned char>(x * 255 / width + noise);
            p[1] = static_cast<unsigned char>(y * 255 / height + noise);
            p[2] = static_cast<unsigned char>((x + y) % 256);
        }
    }
    tjhandle handle = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int flags = progressive ? TJFLAG_PROGRESSIVE : 0;
    if (tjCompress2(handle, rgb.data(), width, 0, height, TJPF_RGB, &jpeg, &size, TJSAMP_444, 90, flags) != 0) {
        std::abort();
    }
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

// A little-endian TIFF structure whose IFD0 holds only the given Orientation.
inline std::string orientation_tiff(unsigned orientation) {
    const unsigned char tiff[] = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0,
                                  static_cast<unsigned char>(orientation), 0, 0, 0, 0, 0, 0, 0};
    return std::string(reinterpret_cast<const char*>(tiff), sizeof tiff);
}

inline std::string le16(unsigned v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
inline std::string le32(unsigned v) { return le16(v & 0xFFFF) + le16(v >> 16); }

// APP1 with IFD0 (Orientation, Exif IFD pointer) and the Exif IFD (DateTimeOriginal, maker note of
// `note_size` bytes). Every fourth index (3, 7, ...) is turned (Orientation 6); the capture times
// differ per index.
inline std::string camera_exif(int index, unsigned note_size = 24000) {
    char date[64];
    std::snprintf(date, sizeof date, "2023:%02d:%02d %02d:%02d:%02d", 1 + index % 12, 1 + index % 28, index % 24,
                  index % 60, (index * 7) % 60);
    const unsigned ifd0 = 8, exif_ifd = ifd0 + 2 + 2 * 12 + 4, date_at = exif_ifd + 2 + 2 * 12 + 4, note_at = date_at + 20;
    std::string tiff = std::string("II*\0", 4) + le32(ifd0);
    tiff += le16(2) + le16(0x0112) + le16(3) + le32(1) + le16(index % 4 == 3 ? 6 : 1) + le16(0);
    tiff += le16(0x8769) + le16(4) + le32(1) + le32(exif_ifd) + le32(0);
    tiff += le16(2) + le16(0x9003) + le16(2) + le32(20) + le32(date_at);
    tiff += le16(0x927C) + le16(7) + le32(note_size) + le32(note_at) + le32(0);
    tiff += std::string(date, 19) + '\0';
    tiff += std::string(note_size, '\x5A');
    return exif_segment(tiff);
}

// libjpeg-turbo alone: the file read into memory and decoded to RGBA at 1/8 or full size.
inline void bare_decode(const std::filesystem::path& path, bool eighth) {
    std::vector<unsigned char> bytes(std::filesystem::file_size(path));
    std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    tjhandle handle = tjInitDecompress();
    int w = 0, h = 0, subsampling = 0, colours = 0;
    tjDecompressHeader3(handle, bytes.data(), bytes.size(), &w, &h, &subsampling, &colours);
    const tjscalingfactor factor = eighth ? tjscalingfactor{1, 8} : tjscalingfactor{1, 1};
    const int sw = TJSCALED(w, factor);
    const int sh = TJSCALED(h, factor);
    std::vector<unsigned char> out(static_cast<std::size_t>(sw) * sh * 4);
    if (tjDecompress2(handle, bytes.data(), bytes.size(), out.data(), sw, 0, sh, TJPF_RGBA, 0) != 0) std::abort();
    tjDestroy(handle);
}

// `count` photos of `width` x `height` named `prefix`1000 and on (capture times, every fourth one
// turned by Orientation 6), made by several threads at once in the temporary folder `folder_name`;
// kept when a complete set is there already.
inline std::vector<fs::path> camera_folder(const std::string& folder_name, const std::string& prefix, int count,
                                           int width = 6000, int height = 4000) {
    const fs::path folder = fs::temp_directory_path() / folder_name;
    std::vector<fs::path> files;
    for (int i = 0; i < count; ++i) files.push_back(folder / (prefix + std::to_string(1000 + i) + ".JPG"));
    // Only the photos missing from an earlier run are made: the large folders take minutes.
    std::vector<int> missing;
    for (int i = 0; i < count; ++i) {
        if (!fs::exists(files[static_cast<std::size_t>(i)])) missing.push_back(i);
    }
    if (missing.empty()) return files;
    fs::create_directories(folder);
    std::printf("making %zu photos of %d x %d in %s\n", missing.size(), width, height, folder.c_str());
    std::vector<std::thread> makers;
    const int threads = 3;
    for (int t = 0; t < threads; ++t) {
        makers.emplace_back([&, t] {
            for (std::size_t m = static_cast<std::size_t>(t); m < missing.size(); m += threads) {
                const int i = missing[m];
                std::string bytes = camera_jpeg(static_cast<unsigned>(i), width, height);
                bytes.insert(2, camera_exif(i, 2000));
                const fs::path part = files[static_cast<std::size_t>(i)].string() + ".part";
                std::ofstream(part, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
                fs::rename(part, files[static_cast<std::size_t>(i)]);
            }
        });
    }
    for (std::thread& maker : makers) maker.join();
    return files;
}

}  // namespace bench
