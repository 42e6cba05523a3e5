/*
 * Decodes camera raw files with LibRaw into 8-bit pixels. open_raw_frame wraps the PhotoFile in
 * RawStream, through which LibRaw does all its reads, then sets output options and opens the
 * stream; a file LibRaw cannot open is reported as unsupported. RawFrame owns the stream and the
 * decoder and reports the size LibRaw found. Its copy_pixels unpacks, demosaics and resamples to
 * the requested size. LibRaw status codes and exceptions become imaging errors through
 * raw_failure.
 */
#include <algorithm>
#include <array>
#include <cstdio>
#include <libraw/libraw.h>
#include <new>

#include "raw_frame.hpp"
#include "platform/resample.hpp"

namespace tolvanex::platform {

namespace {

// LibRaw reads through this stream so that the file stays the one opened and checked by us.
class RawStream final : public LibRaw_abstract_datastream {
public:
    // file_ is declared before stream_, so it has already been moved in when stream_ is built over
    // it.
    explicit RawStream(PhotoFile file) : file_(std::move(file)), stream_(file_) {}

    int valid() override { return 1; }
    // Returns whole items, as fread does: size 4 and count 10 with 9 bytes left read 2 items (8
    // bytes). A failed read returns 0.
    int read(void* data, size_t size, size_t count) override {
        if (size == 0 || count == 0) return 0;
        const std::uint64_t available = stream_.position() < file_.size() ? file_.size() - stream_.position() : 0;
        const std::uint64_t items = std::min<std::uint64_t>(count, available / size);
        const std::size_t bytes = static_cast<std::size_t>(items * size);
        const auto n = stream_.read({static_cast<std::uint8_t*>(data), bytes});
        return n ? static_cast<int>(*n / size) : 0;
    }
    // Any whence other than SEEK_CUR and SEEK_END counts from the start. A target before byte 0
    // fails with -1; one past the end is allowed, and later reads then return nothing.
    int seek(INT64 offset, int whence) override {
        INT64 base = 0;
        if (whence == SEEK_CUR) base = static_cast<INT64>(stream_.position());
        if (whence == SEEK_END) base = static_cast<INT64>(file_.size());
        if (offset < 0 && -offset > base) return -1;
        stream_.seek(static_cast<std::uint64_t>(base + offset));
        return 0;
    }
    INT64 tell() override { return static_cast<INT64>(stream_.position()); }
    INT64 size() override { return static_cast<INT64>(file_.size()); }
    int get_char() override { return stream_.get(); }
    // Behaves like fgets: stops after a newline or size - 1 characters, always terminates the
    // text, and returns null when nothing was read.
    char* gets(char* text, int size) override {
        if (size <= 0) return nullptr;
        int n = 0;
        while (n < size - 1) {
            const int c = stream_.get();
            if (c < 0) break;
            text[n++] = static_cast<char>(c);
            if (c == '\n') break;
        }
        text[n] = '\0';
        return n > 0 ? text : nullptr;
    }
    // Skips leading whitespace, gathers at most 31 non-space characters into a terminated token
    // and parses it with sscanf; end of input before any token gives EOF.
    int scanf_one(const char* format, void* value) override {
        int c = stream_.get();
        while (c == ' ' || c == '\t' || c == '\n' || c == '\r') c = stream_.get();
        if (c < 0) return EOF;
        std::array<char, 32> token{};
        std::size_t n = 0;
        while (c >= 0 && c != ' ' && c != '\t' && c != '\n' && c != '\r' && n + 1 < token.size()) {
            token[n++] = static_cast<char>(c);
            c = stream_.get();
        }
        return std::sscanf(token.data(), format, value);
    }
    int eof() override { return stream_.position() >= file_.size() ? 1 : 0; }
    void* make_jas_stream() override { return nullptr; }

private:
    PhotoFile file_;
    FileStream stream_;
};

// LibRaw's own handler prints damaged data to standard error; the error reaches the caller anyway.
void ignore_data_error(void*, const char*, const int) {}

// Allocation failure maps to out-of-memory, an unsupported file to component-not-found and every
// other code to a bad image, with LibRaw's text as the message.
ImagingError raw_failure(int code) {
    const std::uint32_t hresult = code == LIBRAW_UNSUFFICIENT_MEMORY ? imaging_out_of_memory
                                  : code == LIBRAW_FILE_UNSUPPORTED  ? imaging_component_not_found
                                                                     : imaging_bad_image;
    return ImagingError{hresult, libraw_strerror(code), 0};
}

class RawFrame final : public ImageFrame {
public:
    RawFrame(std::unique_ptr<RawStream> stream, std::unique_ptr<LibRaw> raw)
        : stream_(std::move(stream)), raw_(std::move(raw)) {}

    // The dimensions LibRaw recorded when the stream was opened.
    FrameSize size() const override { return {raw_->imgdata.sizes.width, raw_->imgdata.sizes.height}; }

    std::expected<void, ImagingError> copy_pixels(std::uint32_t width, std::uint32_t height,
                                                  std::span<std::uint8_t> out) override {
        try {
            libraw_output_params_t& params = raw_->imgdata.params;
            const FrameSize full = size();
            // Half-size demosaicing is four times faster and still leaves enough pixels.
            params.half_size = width * 2 <= full.width && height * 2 <= full.height ? 1 : 0;
            if (int code = raw_->unpack(); code != LIBRAW_SUCCESS) return std::unexpected(raw_failure(code));
            if (int code = raw_->dcraw_process(); code != LIBRAW_SUCCESS) return std::unexpected(raw_failure(code));
            int code = LIBRAW_SUCCESS;
            // The image is released with dcraw_clear_mem on every return path.
            const std::unique_ptr<libraw_processed_image_t, decltype(&LibRaw::dcraw_clear_mem)> image(
                raw_->dcraw_make_mem_image(&code), &LibRaw::dcraw_clear_mem);
            if (!image) return std::unexpected(raw_failure(code));
            // Only 8-bit grey or RGB bitmaps whose buffer covers width * height * colors bytes are
            // passed on. Their rows are packed, so the stride is width * colors.
            if (image->type != LIBRAW_IMAGE_BITMAP || image->bits != 8 || (image->colors != 1 && image->colors != 3) ||
                image->width == 0 || image->height == 0 ||
                image->data_size < std::size_t{image->width} * image->height * image->colors) {
                return std::unexpected(ImagingError{imaging_bad_image, "The raw decoder gave no pixels", 0});
            }
            const PixelView view{image->data, image->width, image->height, image->colors,
                                 std::size_t{image->width} * image->colors};
            resample_area(view, width, height, out);
            return {};
        } catch (const std::bad_alloc&) {
            return std::unexpected(raw_failure(LIBRAW_UNSUFFICIENT_MEMORY));
        } catch (...) {
            return std::unexpected(raw_failure(LIBRAW_DATA_ERROR));
        }
    }

private:
    std::unique_ptr<RawStream> stream_;  // LibRaw reads it until it is done
    // Declared after stream_, so it is destroyed first and never outlives the stream it reads.
    std::unique_ptr<LibRaw> raw_;
};

}  // namespace

std::expected<std::unique_ptr<ImageFrame>, ImagingError> open_raw_frame(PhotoFile file) {
    try {
        auto stream = std::make_unique<RawStream>(std::move(file));
        auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
        raw->set_dataerror_handler(ignore_data_error, nullptr);
        libraw_output_params_t& params = raw->imgdata.params;
        params.user_flip = 0;  // the caller applies the EXIF orientation
        // 8 bits per channel matches what copy_pixels accepts, and white balance is taken from the
        // camera.
        params.output_bps = 8;
        params.use_camera_wb = 1;
        if (int code = raw->open_datastream(stream.get()); code != LIBRAW_SUCCESS) {
            // A file LibRaw cannot identify, for whatever reason, is one it has no decoder for.
            return std::unexpected(code == LIBRAW_UNSUFFICIENT_MEMORY ? raw_failure(code)
                                                                      : raw_failure(LIBRAW_FILE_UNSUPPORTED));
        }
        return std::make_unique<RawFrame>(std::move(stream), std::move(raw));
    } catch (const std::bad_alloc&) {
        return std::unexpected(raw_failure(LIBRAW_UNSUFFICIENT_MEMORY));
    } catch (...) {
        return std::unexpected(raw_failure(LIBRAW_DATA_ERROR));
    }
}

}  // namespace tolvanex::platform
