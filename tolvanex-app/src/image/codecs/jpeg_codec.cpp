#include "image/codecs/jpeg_codec.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <vector>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "common/memory.hpp"
#include "image/codecs/jpeg_copies.hpp"
#include "image/codecs/jpeg_dc.hpp"
#include "image/codecs/jpeg_scans.hpp"
#include "image/codecs/jpeg_sequential.hpp"
#include "image/image_buffer.hpp"
#include "image/orientation.hpp"
#include "platform/os_error.hpp"

namespace tolvanex {

namespace {

// Below its copy threshold a file is decoded itself: libjpeg holds little for it.
JpegDecodeLimits limits;

MemoryBudget& budget() { return limits.budget != nullptr ? *limits.budget : decode_memory(); }

// Everything a decode changes lives here, on the heap: libjpeg reports errors by a longjmp back
// into read_jpeg, after which only this record is looked at.
struct Session {
    Session(const FileRange& range, std::size_t chunk, JpegCopy copy = nullptr, std::vector<std::uint8_t> rows = {})
        : file(range.file), position(range.begin), end(std::min(range.end, range.file.size())), chunk(chunk),
          copy(std::move(copy)), copy_rows(std::move(rows)) {}
    ~Session() {
        if (created) jpeg_destroy_decompress(&cinfo);
    }

    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr errors{};
    jpeg_source_mgr source{};
    std::jmp_buf jump{};
    bool created = false;
    char message[JMSG_LENGTH_MAX] = {};
    int read_error = 0;

    const platform::PhotoFile& file;
    std::uint64_t position;
    std::uint64_t end;
    std::size_t chunk;  // bytes per read: small while only the header is wanted
    bool gives_way = false;  // a decode of pixels, which leaves the cores to higher priorities' work
    std::array<std::uint8_t, 65536> buffer{};
    JpegCopy copy;  // read instead of the file where set
    std::vector<std::uint8_t> copy_rows;  // read instead of the copy where set: a band of its rows
    std::optional<MemoryBudget::Claim> claim;  // what this decode holds of the shared budget
    DecodedImage image;
    std::vector<std::uint8_t> band;  // rows of a crop, block-wide, on their way into the image
    std::optional<BandTurner> turner;  // after `image`, which it writes to until it is gone

    FrameSize upright{};  // the image's size as the decode gives it, once the header is read

    std::string error_text() const {
        if (read_error != 0) return platform::os_error_text(read_error);
        // libjpeg keeps a progressive file's coefficients for the whole image, within the memory
        // limit; beyond it, that limit is what the decode says, as every other decode does.
        if (errors.msg_code == JERR_NO_BACKING_STORE) return memory_limit_error(upright.width, upright.height);
        return std::string(message);
    }
};

Session& session_of(j_common_ptr cinfo) { return *static_cast<Session*>(cinfo->client_data); }

[[noreturn]] void error_exit(j_common_ptr cinfo) {
    Session& s = session_of(cinfo);
    (*cinfo->err->format_message)(cinfo, s.message);
    std::longjmp(s.jump, 1);
}

// Warnings (a damaged stream that libjpeg can still decode) are neither printed nor fatal.
void emit_message(j_common_ptr cinfo, int level) {
    if (level < 0) ++cinfo->err->num_warnings;
}

void init_source(j_decompress_ptr) {}
void term_source(j_decompress_ptr) {}

boolean fill_input_buffer(j_decompress_ptr cinfo) {
    Session& s = session_of(reinterpret_cast<j_common_ptr>(cinfo));
    // Most of a progressive file's decode is spent reading it, in jpeg_start_decompress.
    if (s.gives_way) budget().give_way();
    const std::uint64_t left = s.position < s.end ? s.end - s.position : 0;
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(s.chunk, left));
    const auto n = s.file.read_at(s.position, std::span(s.buffer.data(), wanted));
    if (!n) {
        s.read_error = n.error();
        ERREXIT(cinfo, JERR_FILE_READ);
    }
    std::size_t got = *n;
    s.position += got;
    if (got == 0) {
        // A truncated stream: an end-of-image marker lets libjpeg finish what it has.
        s.buffer[0] = 0xFF;
        s.buffer[1] = JPEG_EOI;
        got = 2;
        WARNMS(cinfo, JWRN_JPEG_EOF);
    }
    s.source.next_input_byte = s.buffer.data();
    s.source.bytes_in_buffer = got;
    return TRUE;
}

void skip_input_data(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    Session& s = session_of(reinterpret_cast<j_common_ptr>(cinfo));
    const auto skip = static_cast<std::uint64_t>(count);
    if (skip <= s.source.bytes_in_buffer) {
        s.source.next_input_byte += skip;
        s.source.bytes_in_buffer -= skip;
        return;
    }
    // Seek past segments the decoder does not need instead of reading them.
    s.position = std::min(s.end, s.position + (skip - s.source.bytes_in_buffer));
    s.source.bytes_in_buffer = 0;
}

// What libjpeg holds for the whole image while it decodes, once the header is read: the
// coefficients of every block of every component where the file has more than one scan (a
// progressive file). A file of one scan is decoded a few rows at a time. Nothing either beyond the
// memory limit, which libjpeg refuses before it holds anything.
std::uint64_t whole_image_bytes(const jpeg_decompress_struct& cinfo) {
    if (!cinfo.progressive_mode && cinfo.comps_in_scan >= cinfo.num_components) return 0;
    const auto round_up = [](std::uint64_t n, int factor) {
        const auto f = static_cast<std::uint64_t>(std::max(factor, 1));
        return (n + f - 1) / f * f;
    };
    std::uint64_t bytes = 0;
    for (int i = 0; i < cinfo.num_components; ++i) {
        const jpeg_component_info& c = cinfo.comp_info[i];
        bytes += round_up(c.width_in_blocks, c.h_samp_factor) * round_up(c.height_in_blocks, c.v_samp_factor) *
                 sizeof(JBLOCK);
    }
    return bytes <= allocation_limit ? bytes : 0;
}

std::uint32_t scaled(std::uint32_t side, unsigned eighths) {
    return static_cast<std::uint32_t>((std::uint64_t{side} * eighths + 7) / 8);
}

unsigned choose_eighths(FrameSize stored, const std::optional<FrameSize>& wanted) {
    if (!wanted) return 8;
    for (unsigned m = 1; m < 8; ++m) {
        if (scaled(stored.width, m) >= wanted->width && scaled(stored.height, m) >= wanted->height) return m;
    }
    return 8;
}

// Adobe's CMYK JPEGs store the inks inverted; others as they are.
void cmyk_to_rgba(std::uint8_t* row, std::size_t pixels, bool inverted) {
    for (std::size_t i = 0; i < pixels; ++i, row += 4) {
        unsigned c = row[0], m = row[1], y = row[2], k = row[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        row[0] = static_cast<std::uint8_t>((c * k + 127) / 255);
        row[1] = static_cast<std::uint8_t>((m * k + 127) / 255);
        row[2] = static_cast<std::uint8_t>((y * k + 127) / 255);
        row[3] = 255;
    }
}

// Wires the session's error handling and source into a new decompressor. Called after the
// caller's setjmp, to which a libjpeg error jumps back.
void open_session(Session* s) {
    jpeg_decompress_struct& cinfo = s->cinfo;
    cinfo.err = jpeg_std_error(&s->errors);
    s->errors.error_exit = error_exit;
    s->errors.emit_message = emit_message;
    cinfo.client_data = s;
    jpeg_create_decompress(&cinfo);
    s->created = true;
    // Progressive files keep all coefficients; libjpeg has no backing store, so this bounds them.
    cinfo.mem->max_memory_to_use = static_cast<long>(allocation_limit);
    if (s->copy) {
        const std::vector<std::uint8_t>& bytes = s->copy_rows.empty() ? s->copy->bytes : s->copy_rows;
        jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
        return;
    }
    s->source.init_source = init_source;
    s->source.fill_input_buffer = fill_input_buffer;
    s->source.skip_input_data = skip_input_data;
    s->source.resync_to_restart = jpeg_resync_to_restart;
    s->source.term_source = term_source;
    cinfo.src = &s->source;
}

bool is_cmyk(const jpeg_decompress_struct& cinfo) {
    return cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
}

// The copy made a row at a time, holding the decode budget for that meanwhile. Every decode of the
// file waits for it, the viewer's too, whatever decode makes it: its claim goes first.
JpegCopy make_copy(const FileRange& range) {
    const auto layout = read_progressive_layout(range);
    if (!layout) return nullptr;
    const MemoryBudget::Claim claim = budget().claim(jpeg_copy_memory(range, *layout), true);
    auto copy = jpeg_sequential_copy(range, *layout);
    if (!copy) return nullptr;
    return std::make_shared<const SequentialCopy>(std::move(*copy));
}

// A progressive stream whose every decode by libjpeg would hold enough coefficients to be worth
// sharing: its copy, else one whole decode for its reduced sizes.
bool large_progressive(const jpeg_decompress_struct& cinfo) {
    return cinfo.progressive_mode && whole_image_bytes(cinfo) >= limits.copied_from_bytes;
}

// The stream as it stands on its device; none where the file cannot say.
std::optional<JpegStreamKey> stream_key(const FileRange& range) {
    struct stat st {};
    if (fstat(range.file.fd(), &st) != 0) return std::nullopt;
    return JpegStreamKey{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                         range.file.size(), range.file.modified_ns(), range.begin, range.end};
}

// The shared sequential copy of a large progressive stream whose header `cinfo` has read; none
// for others, and where the copy cannot be made (the file is then decoded itself, and says why
// where it is damaged).
JpegCopy copy_for(const FileRange& range, const jpeg_decompress_struct& cinfo) {
    if (!large_progressive(cinfo) || is_cmyk(cinfo)) return nullptr;
    const auto key = stream_key(range);
    if (!key) return nullptr;
    return shared_jpeg_copy(*key, [&] { return make_copy(range); });
}

// The scale at which a large progressive stream without a copy is decoded whole, once for every
// reduced size up to it (the grid's, the screen's, the look-ahead's): the largest whose image
// may be kept. A larger size (its full image) is decoded by itself.
unsigned shared_eighths(FrameSize stored) {
    for (unsigned m = 8; m > 1; --m) {
        if (std::uint64_t{scaled(stored.width, m)} * scaled(stored.height, m) * 4 <= kept_decode_bytes) return m;
    }
    return 1;
}

// An eighth of a large progressive stream whose header `cinfo` has read, upright, from its DC scans
// alone: its thumbnail without the coefficients of the whole image. None where they cannot give it.
std::optional<DecodedImage> eighth_from_dc(const FileRange& range, const jpeg_decompress_struct& cinfo,
                                           std::uint16_t orientation) {
    const std::uint64_t whole_image = whole_image_bytes(cinfo);
    if (!cinfo.progressive_mode || whole_image < limits.copied_from_bytes || cinfo.data_precision != 8) return std::nullopt;
    DcColours colours = DcColours::ycc;
    switch (cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE: colours = DcColours::grey; break;
    case JCS_YCbCr: colours = DcColours::ycc; break;
    case JCS_RGB: colours = DcColours::rgb; break;
    default: return std::nullopt;
    }
    // The image, of at most a pixel a block, and a row of values; a buffer for each DC scan.
    const MemoryBudget::Claim claim = budget().claim(whole_image / sizeof(JBLOCK) * 4 + sequential_copy_memory);
    auto image = jpeg_dc_image(range, colours);
    if (image) apply_orientation(*image, orientation);
    return image;
}

// With `wanted` null only the header is read and the image has no pixels. With `own_eighths` set,
// the file itself is decoded at that scale.
std::expected<DecodedImage, std::string> read_jpeg(const FileRange& range, const WantedSize* wanted,
                                                   std::uint16_t orientation, JpegCopy copy = nullptr,
                                                   unsigned own_eighths = 0) {
    // Segments before the frame header are skipped by seeking, so header reads stay small.
    const auto session = std::make_unique<Session>(range, wanted == nullptr ? 4096 : 65536, std::move(copy));
    Session* const s = session.get();
    if (setjmp(s->jump) != 0) return std::unexpected(s->error_text());
    open_session(s);
    jpeg_decompress_struct& cinfo = s->cinfo;

    jpeg_read_header(&cinfo, TRUE);
    const FrameSize stored{cinfo.image_width, cinfo.image_height};
    s->upright = orientation_swaps(orientation) ? FrameSize{stored.height, stored.width} : stored;
    if (wanted == nullptr) {
        s->image.width = stored.width;
        s->image.height = stored.height;
        return std::move(s->image);
    }
    s->gives_way = true;
    const unsigned eighths = own_eighths != 0 ? own_eighths : choose_eighths(stored, (*wanted)(stored));
    if (!s->copy && own_eighths == 0) {
        if (eighths == 1) {
            if (auto eighth = eighth_from_dc(range, cinfo, orientation)) return std::move(*eighth);
        }
        if (JpegCopy copy = copy_for(range, cinfo)) return read_jpeg(range, wanted, orientation, std::move(copy));
        // Each decode of it would hold the coefficients of the whole image: one decode, larger
        // than most asks need, serves them, and the callers fit it to their size.
        const unsigned shared = shared_eighths(stored);
        const auto key = large_progressive(cinfo) && eighths <= shared ? stream_key(range) : std::nullopt;
        if (key) {
            const JpegDecode decode = shared_jpeg_decode(JpegDecodeKey{*key, shared, orientation}, [&] {
                return std::make_shared<const std::expected<DecodedImage, std::string>>(
                    read_jpeg(range, wanted, orientation, nullptr, shared));
            });
            if (decode) return *decode;
        }
    }

    const bool cmyk = is_cmyk(cinfo);
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    cinfo.scale_num = eighths;
    cinfo.scale_denom = 8;
    jpeg_calc_output_dimensions(&cinfo);
    // A quarter turn goes straight into the upright layout, a band of rows at a time: a second
    // image-sized buffer would cost as much as the decode.
    const bool swaps = orientation_swaps(orientation);
    const JDIMENSION width = cinfo.output_width;
    const JDIMENSION height = cinfo.output_height;
    const std::size_t stride = std::size_t{width} * 4;
    // libjpeg hands out fewer rows a call than a band of the turner holds.
    constexpr JDIMENSION max_batch = BandTurner::band_rows;
    const JDIMENSION batch = swaps ? max_batch : 16;
    s->claim.emplace(budget().claim(whole_image_bytes(cinfo) + std::uint64_t{width} * height * 4));
    {
        // Scoped: nothing with a destructor may be alive when libjpeg jumps back.
        auto image = swaps ? allocate_image(height, width) : allocate_image(width, height);
        if (!image) return std::unexpected(image.error());
        s->image = std::move(*image);
        if (swaps) s->turner.emplace(width, height, orientation, s->image.pixels.data());
    }

    jpeg_start_decompress(&cinfo);
    std::array<JSAMPROW, max_batch> rows;
    while (cinfo.output_scanline < height) {
        const JDIMENSION first = cinfo.output_scanline;
        const JDIMENSION count = std::min(batch, height - first);
        budget().give_way();
        std::uint8_t* target = swaps ? s->turner->free_band() : s->image.pixels.data() + first * stride;
        for (JDIMENSION i = 0; i < count; ++i) rows[i] = target + i * stride;
        JDIMENSION read = 0;
        while (read < count) {
            const JDIMENSION n = jpeg_read_scanlines(&cinfo, rows.data() + read, count - read);
            if (n == 0) break;
            read += n;
        }
        if (cmyk) {
            for (JDIMENSION i = 0; i < read; ++i) cmyk_to_rgba(rows[i], width, cinfo.saw_Adobe_marker);
        }
        if (swaps) s->turner->turn(first, read);
    }
    if (swaps) s->turner->finish();
    if (!swaps) apply_orientation(s->image, orientation);
    return std::move(s->image);
}

// The orientation that turns an image of `orientation` back: the two quarter turns undo each other.
std::uint16_t inverse_orientation(std::uint16_t orientation) {
    return orientation == 6 ? 8 : orientation == 8 ? 6 : orientation;
}

// Where the stored rectangle (x, y, w, h) of a width x height image lies once turned upright.
std::pair<std::uint32_t, std::uint32_t> upright_corner(std::uint32_t x, std::uint32_t y, std::uint32_t w,
                                                       std::uint32_t h, std::uint32_t width, std::uint32_t height,
                                                       std::uint16_t orientation) {
    const std::uint32_t right = width - x - w, bottom = height - y - h;
    switch (orientation) {
    case 2: return {right, y};
    case 3: return {right, bottom};
    case 4: return {x, bottom};
    case 5: return {y, x};
    case 6: return {bottom, x};
    case 7: return {bottom, right};
    case 8: return {y, right};
    default: return {x, y};
    }
}

// The stored rectangle a part is cut from, given the stored size; empty when the part lies outside.
using StoredPart = std::function<ImageRegion(std::uint32_t width, std::uint32_t height)>;

std::expected<DecodedImage, std::string> read_jpeg_crop(const FileRange& range, const StoredPart& part,
                                                        std::uint16_t orientation, JpegCopy copy = nullptr) {
    // Of a copy only the band of rows that holds the part is decoded, from the band's first row.
    std::vector<std::uint8_t> band;
    std::uint32_t band_top = 0;
    if (copy) {
        const ImageRegion crop = part(copy->width, copy->height);
        if (crop.width > 0 && crop.height > 0) band = jpeg_copy_rows(*copy, crop.y, crop.y + crop.height, band_top);
    }
    const auto session = std::make_unique<Session>(range, 65536, std::move(copy), std::move(band));
    Session* const s = session.get();
    if (setjmp(s->jump) != 0) return std::unexpected(s->error_text());
    open_session(s);
    jpeg_decompress_struct& cinfo = s->cinfo;

    jpeg_read_header(&cinfo, TRUE);
    const JDIMENSION width = cinfo.image_width, height = s->copy ? s->copy->height : cinfo.image_height;
    s->upright = orientation_swaps(orientation) ? FrameSize{height, width} : FrameSize{width, height};
    // A part stands in for the full image, or shows it where the whole would not fit the stills
    // budget: not for an image whose full decode is refused.
    if (auto error = allocation_error(s->upright.width, s->upright.height)) return std::unexpected(std::move(*error));
    const ImageRegion crop = part(width, height);
    if (crop.width == 0 || crop.height == 0) return std::unexpected(outside_image_error);
    const JDIMENSION crop_width = crop.width, crop_height = crop.height;
    const JDIMENSION x = crop.x, y = crop.y;
    if (!s->copy) {
        if (JpegCopy copy = copy_for(range, cinfo)) return read_jpeg_crop(range, part, orientation, std::move(copy));
    }
    const bool cmyk = is_cmyk(cinfo);
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    constexpr JDIMENSION batch = 16;
    s->claim.emplace(budget().claim(whole_image_bytes(cinfo) + std::uint64_t{crop_width} * crop_height * 4));
    {
        // Scoped: nothing with a destructor may be alive when libjpeg jumps back.
        auto image = allocate_image(crop_width, crop_height);
        if (!image) return std::unexpected(image.error());
        s->image = std::move(*image);
    }

    jpeg_start_decompress(&cinfo);
    // libjpeg upsamples a crop's chroma as if the crop's sides were the image's. The crop reaches
    // a block column of the widest component beyond the square on either side, so that the
    // square's edge pixels see the chroma beside them as the whole image's decode does; libjpeg
    // widens it further to whole blocks, and the rows come in that width.
    const JDIMENSION margin = static_cast<JDIMENSION>(cinfo.max_h_samp_factor) * DCTSIZE;
    JDIMENSION first_column = x > margin ? x - margin : 0;
    JDIMENSION columns = std::min(width, x + crop_width + margin) - first_column;
    jpeg_crop_scanline(&cinfo, &first_column, &columns);
    const std::size_t read_stride = std::size_t{cinfo.output_width} * 4;
    s->band.resize(read_stride * batch);
    while (cinfo.output_scanline + band_top < y) {
        if (jpeg_skip_scanlines(&cinfo, y - band_top - cinfo.output_scanline) == 0) break;
    }
    const std::size_t stride = std::size_t{crop_width} * 4;
    const std::size_t offset = std::size_t{x - first_column} * 4;
    std::array<JSAMPROW, batch> rows;
    for (JDIMENSION i = 0; i < batch; ++i) rows[i] = s->band.data() + i * read_stride;
    JDIMENSION done = 0;
    while (done < crop_height) {
        const JDIMENSION n = jpeg_read_scanlines(&cinfo, rows.data(), std::min(batch, crop_height - done));
        if (n == 0) break;
        for (JDIMENSION i = 0; i < n; ++i, ++done) {
            std::uint8_t* target = s->image.pixels.data() + done * stride;
            std::copy_n(rows[i] + offset, stride, target);
            if (cmyk) cmyk_to_rgba(target, crop_width, cinfo.saw_Adobe_marker);
        }
    }
    // The rows below are never read.
    jpeg_abort_decompress(&cinfo);

    const auto [left, top] = upright_corner(x, y, crop_width, crop_height, width, height, orientation);
    apply_orientation(s->image, orientation);
    s->image.reduced = crop_width != width || crop_height != height;
    s->image.full_width = s->upright.width;
    s->image.full_height = s->upright.height;
    s->image.left = left;
    s->image.top = top;
    return std::move(s->image);
}

}  // namespace

void set_jpeg_decode_limits(const JpegDecodeLimits& given) { limits = given; }

std::expected<FrameSize, std::string> jpeg_size(const FileRange& range) {
    auto header = read_jpeg(range, nullptr, 1);
    if (!header) return std::unexpected(header.error());
    return FrameSize{header->width, header->height};
}

std::expected<DecodedImage, std::string> decode_jpeg(const FileRange& range, const WantedSize& wanted,
                                                     std::uint16_t orientation) {
    return read_jpeg(range, &wanted, orientation);
}

std::expected<DecodedImage, std::string> decode_jpeg_centre(const FileRange& range, std::uint32_t side,
                                                            std::uint16_t orientation) {
    // A square is a square either way up, so the stored centre is the upright centre.
    const auto centre = [side](std::uint32_t width, std::uint32_t height) {
        const std::uint32_t crop_width = std::min(std::max(side, 1u), width);
        const std::uint32_t crop_height = std::min(std::max(side, 1u), height);
        return ImageRegion{(width - crop_width) / 2, (height - crop_height) / 2, crop_width, crop_height};
    };
    return read_jpeg_crop(range, centre, orientation);
}

std::expected<DecodedImage, std::string> decode_jpeg_region(const FileRange& range, ImageRegion region,
                                                            std::uint16_t orientation) {
    const auto stored = [region, orientation](std::uint32_t width, std::uint32_t height) {
        const bool swaps = orientation_swaps(orientation);
        const std::uint32_t upright_width = swaps ? height : width, upright_height = swaps ? width : height;
        if (region.x >= upright_width || region.y >= upright_height) return ImageRegion{};
        const std::uint32_t w = std::min(region.width, upright_width - region.x);
        const std::uint32_t h = std::min(region.height, upright_height - region.y);
        // Turning the upright image back is the stored image's orientation undone.
        const auto [x, y] = upright_corner(region.x, region.y, w, h, upright_width, upright_height,
                                           inverse_orientation(orientation));
        return swaps ? ImageRegion{x, y, h, w} : ImageRegion{x, y, w, h};
    };
    return read_jpeg_crop(range, stored, orientation);
}

}  // namespace tolvanex
