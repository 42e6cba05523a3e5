#pragma once
// The screen as the benchmarks at the glass read it: the X server's image of the root window,
// through shared memory, and its 16 x 16 tiles counted as picture or not. A tile is a picture when
// three quarters of its pixels are coloured (their channels at least 28 apart), which camera-like
// photos are and a grey interface, its placeholders, captions and frames are not.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace bench {

inline constexpr int glass_width = 1920;
inline constexpr int glass_height = 1080;
inline constexpr int tile = 16;
inline constexpr int coloured_spread = 28;  // a photo's pixel: its channels at least this far apart
inline constexpr int picture_pixels = tile * tile * 3 / 4;

// The screen's picture tiles, read through shared memory.
class ScreenReader {
public:
    explicit ScreenReader(Display* display) : display_(display) {
        const int screen = DefaultScreen(display);
        image_ = XShmCreateImage(display, DefaultVisual(display, screen), static_cast<unsigned>(DefaultDepth(display, screen)),
                                 ZPixmap, nullptr, &info_, glass_width, glass_height);
        info_.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image_->bytes_per_line) * image_->height, IPC_CREAT | 0600);
        info_.shmaddr = image_->data = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
        info_.readOnly = False;
        if (image_->bits_per_pixel != 32) {
            std::fprintf(stderr, "the X server's screen is not 32 bits a pixel\n");
            std::exit(1);
        }
        XShmAttach(display, &info_);
        XSync(display, False);
        shmctl(info_.shmid, IPC_RMID, nullptr);
    }
    ~ScreenReader() {
        XShmDetach(display_, &info_);
        XDestroyImage(image_);
        shmdt(info_.shmaddr);
    }
    ScreenReader(const ScreenReader&) = delete;
    ScreenReader& operator=(const ScreenReader&) = delete;

    int picture_tiles() {
        XShmGetImage(display_, DefaultRootWindow(display_), image_, 0, 0, AllPlanes);
        int pictures = 0;
        for (int ty = 0; ty + tile <= glass_height; ty += tile) {
            for (int tx = 0; tx + tile <= glass_width; tx += tile) {
                int coloured = 0;
                for (int y = ty; y < ty + tile; ++y) {
                    const auto* row = reinterpret_cast<const std::uint8_t*>(image_->data + y * image_->bytes_per_line) + tx * 4;
                    for (int x = 0; x < tile; ++x, row += 4) {
                        const int hi = std::max({row[0], row[1], row[2]}), lo = std::min({row[0], row[1], row[2]});
                        coloured += hi - lo >= coloured_spread;
                    }
                }
                pictures += coloured >= picture_pixels;
            }
        }
        return pictures;
    }

    // The screen last read, as a PPM file.
    void save(const std::filesystem::path& file) const {
        std::ofstream out(file, std::ios::binary);
        out << "P6\n" << glass_width << " " << glass_height << "\n255\n";
        std::vector<char> row(glass_width * 3);
        for (int y = 0; y < glass_height; ++y) {
            const auto* in = reinterpret_cast<const std::uint8_t*>(image_->data + y * image_->bytes_per_line);
            for (int x = 0; x < glass_width; ++x) {
                row[x * 3] = static_cast<char>(in[x * 4 + 2]);
                row[x * 3 + 1] = static_cast<char>(in[x * 4 + 1]);
                row[x * 3 + 2] = static_cast<char>(in[x * 4]);
            }
            out.write(row.data(), static_cast<std::streamsize>(row.size()));
        }
    }

private:
    Display* display_;
    XShmSegmentInfo info_{};
    XImage* image_ = nullptr;
};

}  // namespace bench
