// Writes a demo folder of about forty photos for a first look at the program: camera-sized and
// smaller JPEGs with capture times (some turned by their EXIF orientation), two raw+JPEG pairs,
// an animated GIF, a PNG and two exact copies of one photo.
// Usage: tolvanex_demo_folder FOLDER (a new or empty folder; nothing is ever replaced). A folder
// whose name starts with "-" is given as "./-name".
#include <fcntl.h>
#include <gif_lib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/image_fixtures.hpp"

namespace fs = std::filesystem;
using namespace tolvanex::testing;

namespace {

// Writes a new file; an existing one is left alone and is an error.
void write_new(const fs::path& file, const std::string& bytes) {
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + file.string());
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            close(fd);
            throw std::runtime_error("cannot write " + file.string());
        }
        done += static_cast<std::size_t>(n);
    }
    if (close(fd) != 0) throw std::runtime_error("cannot write " + file.string());
}

// A landscape of soft colour bands: sky, a sun, hills, each photo in its own hue.
Rgba scene(std::uint32_t width, std::uint32_t height, unsigned seed) {
    Rgba image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
    const double hue = seed * 0.61803398875;
    const double sun_x = width * (0.2 + 0.6 * std::fmod(hue * 3.0, 1.0));
    const double sun_y = height * 0.3;
    const double sun_r = height * 0.09;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const double u = double(x) / width, v = double(y) / height;
            const double hill = 0.62 + 0.08 * std::sin(u * 9.0 + seed) + 0.05 * std::sin(u * 23.0 + seed * 2.0);
            double r, g, b;
            if (v > hill) {  // ground
                r = 40 + 60 * std::sin(hue * 6.3 + 1.0) * (1 - v);
                g = 90 + 80 * (1 - v) + 30 * std::sin(hue * 6.3);
                b = 50 + 40 * std::cos(hue * 6.3);
            } else {  // sky
                r = 120 + 100 * std::sin(hue * 6.3) * (1 - v);
                g = 150 + 70 * std::sin(hue * 6.3 + 2.1) * v;
                b = 200 + 50 * std::sin(hue * 6.3 + 4.2);
                const double d = std::hypot(x - sun_x, y - sun_y);
                if (d < sun_r) r = g = 250, b = 210;
            }
            std::uint8_t* p = image.pixels.data() + (std::size_t{y} * width + x) * 4;
            p[0] = static_cast<std::uint8_t>(std::clamp(r, 0.0, 255.0));
            p[1] = static_cast<std::uint8_t>(std::clamp(g, 0.0, 255.0));
            p[2] = static_cast<std::uint8_t>(std::clamp(b, 0.0, 255.0));
            p[3] = 255;
        }
    }
    return image;
}

std::string capture_time(int n) {
    char text[32];
    std::snprintf(text, sizeof text, "2024:06:%02d %02d:%02d:00", 1 + n / 10, 9 + n % 10, (n * 7) % 60);
    return text;
}

std::string exif(int n, std::uint16_t orientation = 1) {
    return exif_block(ExifContent{orientation, capture_time(n), std::nullopt});
}

std::string name(const char* prefix, int n, const char* extension) {
    char text[64];
    std::snprintf(text, sizeof text, "%s%04d.%s", prefix, n, extension);
    return text;
}

// Eight frames of a ball bouncing across the picture.
void write_animated_gif(const fs::path& file) {
    const int width = 320, height = 200, frames = 8;
    int error = 0;
    GifFileType* gif = EGifOpenFileName(file.c_str(), true, &error);
    if (gif == nullptr) throw std::runtime_error("cannot create " + file.string());
    GifColorType colours[4] = {{22, 27, 60}, {250, 200, 60}, {70, 160, 90}, {240, 240, 240}};
    ColorMapObject* palette = GifMakeMapObject(4, colours);
    EGifSetGifVersion(gif, true);
    bool ok = EGifPutScreenDesc(gif, width, height, 2, 0, palette) == GIF_OK;
    GifFreeMapObject(palette);
    GifByteType loop[3] = {1, 0, 0};  // repeat for ever
    ok = ok && EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
         EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0") == GIF_OK && EGifPutExtensionBlock(gif, 3, loop) == GIF_OK &&
         EGifPutExtensionTrailer(gif) == GIF_OK;
    std::vector<GifPixelType> line(width);
    for (int f = 0; f < frames && ok; ++f) {
        GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 12, NO_TRANSPARENT_COLOR};
        GifByteType extension[4];
        EGifGCBToExtension(&control, extension);
        ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension) == GIF_OK &&
             EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) == GIF_OK;
        const double bx = 30 + f * (width - 60) / (frames - 1.0);
        const double by = 150 - 110 * std::sin(f * 3.14159 / (frames - 1));
        for (int y = 0; y < height && ok; ++y) {
            for (int x = 0; x < width; ++x) {
                line[x] = y > 170 ? 2 : (std::hypot(x - bx, y - by) < 20 ? 1 : 0);
                if (y == 171) line[x] = 3;
            }
            ok = EGifPutLine(gif, line.data(), width) == GIF_OK;
        }
    }
    if (EGifCloseFile(gif, &error) != GIF_OK || !ok) throw std::runtime_error("cannot write " + file.string());
}

void make_demo_folder(const fs::path& folder) {
    fs::create_directories(folder);
    if (!fs::is_empty(folder)) throw std::runtime_error(folder.string() + " is not empty");
    int n = 0;
    // Camera-sized JPEGs (each row one colour ramp, so they need little memory to make).
    const std::pair<std::uint32_t, std::uint32_t> camera[] = {{6000, 4000}, {5472, 3648}, {6000, 4000}, {4000, 6000}};
    for (const auto& [w, h] : camera) {
        ++n;
        write_new(folder / name("DSC_", n, "JPG"), flat_jpeg_bytes(w, h, exif(n)));
    }
    // Smaller photos, every fifth turned by its EXIF orientation (6: shown turned right).
    for (int i = 0; i < 28; ++i) {
        ++n;
        const bool portrait = i % 4 == 1;
        const Rgba image = portrait ? scene(1000, 1500, n) : scene(1500, 1000, n);
        write_new(folder / name("IMG_", n, "jpg"), jpeg_bytes(image, exif(n, i % 5 == 2 ? 6 : 1), 88));
    }
    // Two raw+JPEG pairs: a DNG that the raw decoder reads, and a RAF holding its JPEG preview.
    ++n;
    const Rgba pair_one = scene(1200, 800, n);
    write_linear_dng(folder / name("RAW_", n, "DNG"), pair_one, 1);
    write_new(folder / name("RAW_", n, "JPG"), jpeg_bytes(pair_one, exif(n)));
    ++n;
    const Rgba pair_two = scene(1200, 800, n);
    write_new(folder / name("RAW_", n, "RAF"), raf_bytes(jpeg_bytes(pair_two, exif(n))));
    write_new(folder / name("RAW_", n, "JPG"), jpeg_bytes(pair_two, exif(n), 85));
    // An animated GIF and a PNG.
    write_animated_gif(folder / "bouncing.gif");
    ++n;
    write_new(folder / name("Screenshot_", n, "png"), png_bytes(scene(900, 600, n)));
    // Two exact copies of one photo: the program keeps the one with the shortest name.
    ++n;
    const std::string twin = jpeg_bytes(scene(1500, 1000, n), exif(n));
    write_new(folder / name("IMG_", n, "jpg"), twin);
    write_new(folder / (name("IMG_", n, "jpg").insert(8, " copy")), twin);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view argument = argc == 2 ? argv[1] : "";
    // An option is no folder name: `--help` must not become a folder called "--help".
    if (argument == "--help" || argument == "-h") {
        std::printf("usage: %s FOLDER\n", argv[0]);
        return 0;
    }
    if (argc != 2 || argument.starts_with('-')) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    try {
        make_demo_folder(argv[1]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tolvanex_demo_folder: %s\n", error.what());
        return 1;
    }
    return 0;
}
