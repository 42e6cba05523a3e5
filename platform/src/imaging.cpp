/*
 * Chooses a decoder for a photo from its first bytes and returns an ImageFrame. HEIF files that
 * libheif supports go to HeifFrame, and recognised but unsupported HEIF is reported as not found.
 * Every other file is tried with the raw decoder. imaging() returns the codecs installed by the
 * innermost live ScopedImaging, or the system set when none is.
 */
#include "platform/imaging.hpp"

#include <array>
#include <optional>
#include <libheif/heif.h>

#include "platform/heif_boxes.hpp"
#include "platform/heif_file.hpp"
#include "raw_frame.hpp"

namespace tolvanex::platform {

namespace {

// The size comes from the boxes alone; libheif, which reads the coded image as it parses,
// starts only when pixels are wanted (or when the boxes give no size).
class HeifFrame final : public ImageFrame {
public:
    // A missing or zero size from the boxes opens libheif at once; otherwise libheif waits until
    // copy_pixels.
    static std::expected<std::unique_ptr<ImageFrame>, ImagingError> open(PhotoFile file) {
        std::unique_ptr<HeifFrame> frame(new HeifFrame(std::move(file)));
        if (const auto boxes = read_heif_boxes(frame->file_)) frame->size_ = boxes->size;
        if (frame->size_.width == 0 || frame->size_.height == 0) {
            if (auto failure = frame->start_libheif()) return std::unexpected(*failure);
            frame->size_ = frame->heif_->size();
        }
        return frame;
    }
    FrameSize size() const override { return size_; }
    std::expected<void, ImagingError> copy_pixels(std::uint32_t width, std::uint32_t height,
                                                  std::span<std::uint8_t> out) override {
        if (auto failure = start_libheif()) return std::unexpected(*failure);
        return heif_->copy_pixels(width, height, out);
    }

private:
    explicit HeifFrame(PhotoFile file) : file_(std::move(file)) {}

    // Does nothing once heif_ is set; a failed open leaves it empty, so a later copy_pixels tries
    // again.
    std::optional<ImagingError> start_libheif() {
        if (heif_) return std::nullopt;
        auto heif = HeifFile::open(file_);
        if (!heif) return heif.error();
        heif_.emplace(std::move(*heif));
        return std::nullopt;
    }

    PhotoFile file_;  // the parsed context refers to it
    FrameSize size_;
    std::optional<HeifFile> heif_;
};

ImagingError not_found() {
    return ImagingError{imaging_component_not_found, "No imaging component can decode this file", 0};
}

class SystemImaging final : public ImagingCodecs {
public:
    std::expected<std::unique_ptr<ImageFrame>, ImagingError> open_frame(const fs::path& path) override {
        auto file = PhotoFile::open(path);
        if (!file) return std::unexpected(ImagingError{0, "", file.error()});
        // read_at may return fewer than 64 bytes for a short file, and only that many are checked.
        std::array<std::uint8_t, 64> head{};
        const auto n = file->read_at(0, head);
        if (!n) return std::unexpected(ImagingError{0, "", n.error()});
        switch (heif_check_filetype(head.data(), static_cast<int>(*n))) {
        case heif_filetype_yes_supported:
            return HeifFrame::open(std::move(*file));
        case heif_filetype_yes_unsupported:
            return std::unexpected(not_found());
        default:
            break;
        }
        auto raw = open_raw_frame(std::move(*file));
        // The raw decoder's own not-found error is replaced with the single message used for every
        // file no component can decode.
        if (!raw && raw.error().code == imaging_component_not_found) return std::unexpected(not_found());
        return raw;
    }
};

ImagingCodecs* current = nullptr;

}  // namespace

ImagingCodecs& system_imaging() {
    static SystemImaging codecs;
    return codecs;
}

// A null current means no replacement is installed.
ImagingCodecs& imaging() { return current != nullptr ? *current : system_imaging(); }

// Each ScopedImaging restores the pointer it displaced, so nested scopes must end in reverse order
// of creation.
ScopedImaging::ScopedImaging(ImagingCodecs& replacement) : previous_(current) { current = &replacement; }
ScopedImaging::~ScopedImaging() { current = previous_; }

}  // namespace tolvanex::platform
