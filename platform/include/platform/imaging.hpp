#pragma once
// The imaging component: HEIC, HEIF and AVIF through libheif, raw camera files through LibRaw.
// It opens a file's first frame, reports its stored size and copies it as RGBA scaled by area
// averaging. Orientation is never applied here: the caller applies the file's EXIF value.
// Failures carry an HRESULT-style code and a message, or an errno for a failed open.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace tolvanex::platform {

namespace fs = std::filesystem;

inline constexpr std::uint32_t imaging_component_not_found = 0x88982F50;
inline constexpr std::uint32_t imaging_bad_image = 0x88982F60;
inline constexpr std::uint32_t imaging_invalid_argument = 0x80070057;
inline constexpr std::uint32_t imaging_out_of_memory = 0x8007000E;

struct ImagingError {
    std::uint32_t code = 0;  // HRESULT-style; unused when os_error is set
    std::string message;     // may be empty
    int os_error = 0;        // errno of a failed open or read, 0 otherwise
};

struct FrameSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const FrameSize&) const = default;
};

// The first frame of an opened image file.
class ImageFrame {
public:
    virtual ~ImageFrame() = default;
    // The stored size, before any orientation.
    virtual FrameSize size() const = 0;
    // Decodes the frame into `out` (width * height * 4 bytes, RGBA, rows top to bottom), scaled
    // from the stored size to width x height.
    virtual std::expected<void, ImagingError> copy_pixels(std::uint32_t width, std::uint32_t height,
                                                          std::span<std::uint8_t> out) = 0;
};

class ImagingCodecs {
public:
    virtual ~ImagingCodecs() = default;
    // Opens the file and reads its headers; no pixels are decoded yet.
    virtual std::expected<std::unique_ptr<ImageFrame>, ImagingError> open_frame(const fs::path& path) = 0;
};

// libheif and LibRaw.
ImagingCodecs& system_imaging();

// The codecs every module uses: the system's unless a test has put others in place.
ImagingCodecs& imaging();

// Puts `replacement` in place of the current codecs for its lifetime. For tests only: install it
// before any thread that uses imaging() is started.
class ScopedImaging {
public:
    explicit ScopedImaging(ImagingCodecs& replacement);
    ~ScopedImaging();
    ScopedImaging(const ScopedImaging&) = delete;
    ScopedImaging& operator=(const ScopedImaging&) = delete;

private:
    ImagingCodecs* previous_;
};

}  // namespace tolvanex::platform
