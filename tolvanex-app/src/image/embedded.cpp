/*
 * Finds and decodes the JPEG previews that raw photo files embed. list_previews gathers candidate
 * offsets and lengths, from a fixed header for one signature or else by walking the TIFF IFDs and
 * SubIFDs. It keeps each candidate whose JPEG markers lead to a frame header giving the size. It
 * falls back to a byte scan for JPEG starts when that finds nothing large enough. The list is
 * ordered by larger side, so its last entry is the largest. load_embedded_preview decodes from the
 * smallest preview that covers the requested size and tries others on failure, while
 * embedded_preview_part decodes a part of the largest.
 */
#include "image/embedded.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <set>
#include <utility>

#include "common/path_text.hpp"
#include "common/text_format.hpp"
#include "image/byte_order.hpp"
#include "image/codecs/jpeg_codec.hpp"
#include "image/fit.hpp"
#include "image/image_buffer.hpp"
#include "image/metadata.hpp"
#include "image/orientation.hpp"
#include "platform/os_error.hpp"

namespace tolvanex {

namespace {

using platform::ByteReader;
using platform::PhotoFile;

// The signature header is read through byte 91, because the preview offset and length are
// big-endian words at bytes 84 and 88.
constexpr std::size_t header_size = 92;
// Bounds for the IFD walk: at most 64 directories visited, 2048 entries examined in each, and 16
// SubIFD offsets followed from one entry.
constexpr std::size_t max_ifds = 64;
constexpr std::uint32_t max_entries = 2048;
constexpr std::uint32_t max_sub_ifds = 16;
// A frame header over 128 Mi pixels is not taken as a preview; a byte scan runs when the largest
// structural preview's larger side is under 1024; the scan reads 4 MiB at a time.
constexpr std::uint64_t max_pixels = 134'217'728;
constexpr std::uint32_t scan_if_below = 1024;
constexpr std::size_t scan_step = 4u << 20;
// A JPEG has a few dozen segments before its frame header; these bound what a crafted file of
// repeated JPEG starts can cost.
constexpr std::uint32_t max_marker_steps = 1024;
constexpr std::size_t max_scanned_candidates = 4096;

constexpr std::uint16_t tag_whole_jpeg = 0x002E;
constexpr std::uint16_t tag_compression = 0x0103;
constexpr std::uint16_t tag_strip_offsets = 0x0111;
constexpr std::uint16_t tag_strip_byte_counts = 0x0117;
constexpr std::uint16_t tag_sub_ifds = 0x014A;
constexpr std::uint16_t tag_jpeg_offset = 0x0201;
constexpr std::uint16_t tag_jpeg_length = 0x0202;

std::uint32_t largest_side(const EmbeddedPreview& p) { return std::max(p.width, p.height); }

// Ascending by larger side, ties broken by offset, so back() is the largest preview; the decoding,
// part and aspect code all rely on that.
void order_by_largest_side(std::vector<EmbeddedPreview>& list) {
    std::stable_sort(list.begin(), list.end(), [](const EmbeddedPreview& a, const EmbeddedPreview& b) {
        return largest_side(a) != largest_side(b) ? largest_side(a) < largest_side(b) : a.offset < b.offset;
    });
}

struct HeaderWalk {
    std::optional<EmbeddedPreview> preview;
    std::uint64_t end = 0;  // where the walk stopped: the bytes from the candidate to here were walked
    // The bodies [begin, end) of the APPn segments walked, in file order: where cameras keep the
    // thumbnail of a preview.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> applications;
};

// The candidate's segments up to its frame header.
HeaderWalk walk_to_frame_header(ByteReader& reader, std::uint64_t file_size, const PreviewCandidate& candidate) {
    // walk.end starts at the candidate itself, so a candidate rejected before any segment is read
    // covers no bytes.
    HeaderWalk walk{std::nullopt, candidate.offset, {}};
    std::uint64_t end = file_size;
    if (candidate.length) {
        const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
        // Offset plus length saturates instead of wrapping: offset 100 with length 50 ends at 150,
        // while a huge length ends at the maximum and then fails the file-size check.
        end = *candidate.length > limit - candidate.offset ? limit : candidate.offset + *candidate.length;
    }
    // The end must lie inside the file and leave room for at least four bytes after the offset.
    if (end > file_size || end < 4 || candidate.offset > end - 4) return walk;
    std::array<std::uint8_t, 9> b;
    if (!reader.read(candidate.offset, std::span(b.data(), 2)) || b[0] != 0xFF || b[1] != 0xD8) return walk;
    std::uint64_t q = candidate.offset + 2;
    // Each step reads 9 bytes at q: FF, the marker, a big-endian length, and for a frame header
    // the precision, height and width.
    for (std::uint32_t step = 0; step < max_marker_steps && q + 9 <= end; ++step) {
        walk.end = q;
        if (!reader.read(q, b) || b[0] != 0xFF) return walk;
        const std::uint8_t marker = b[1];
        // TEM and the restart markers carry no length and take two bytes; an FF fill byte is
        // skipped alone.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            q += 2;
        } else if (marker == 0xFF) {
            q += 1;
        } else if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
            const std::uint32_t height = read_u16(b.data() + 5, true);
            const std::uint32_t width = read_u16(b.data() + 7, true);
            if (width == 0 || height == 0 || std::uint64_t{width} * height > max_pixels) return walk;
            walk.preview = EmbeddedPreview{candidate.offset, candidate.length, width, height};
            return walk;
        } else if ((marker >= 0xC3 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) ||
                   marker == 0xD8 || marker == 0xD9 || marker == 0xDA) {
            // Lossless, hierarchical or arithmetic frames; a second start of image, which has no
            // length; no frame before the data.
            return walk;
        } else {
            // The length counts its own two bytes: an APP1 at q = 2 with length 4096 gives next =
            // 4100 and body [6, 4100); an empty body is not recorded, and one running past end is
            // clipped to it.
            const std::uint64_t next = q + 2 + std::uint64_t{read_u16(b.data() + 2, true)};
            if (marker >= 0xE0 && marker <= 0xEF && next > q + 4) walk.applications.emplace_back(q + 4, std::min(next, end));
            q = next;
        }
    }
    // Reached when the step limit or the end stops the walk; end then marks how far the markers
    // were followed.
    walk.end = q;
    return walk;
}

std::vector<EmbeddedPreview> ordered_previews(const std::set<EmbeddedPreview>& found) {
    std::vector<EmbeddedPreview> list(found.begin(), found.end());
    order_by_largest_side(list);
    return list;
}

std::vector<EmbeddedPreview> validate_previews(const PhotoFile& file, const std::vector<PreviewCandidate>& candidates) {
    std::set<EmbeddedPreview> found;
    for (const PreviewCandidate& candidate : candidates) {
        if (auto preview = probe_preview(file, candidate)) found.insert(*preview);
    }
    return ordered_previews(found);
}

// Every place where FF D8 FF starts, read in steps of 4 MiB that overlap by two bytes so that a
// pattern across a step boundary is seen; each position is looked at once. A start inside the
// bytes that an earlier candidate's walk covered is not walked again, unless it lies in one of
// that walk's APPn segments (a thumbnail inside a preview); at most max_scanned_candidates are
// walked, so the scan stays linear in the file's size.
std::vector<EmbeddedPreview> scan_for_previews(const PhotoFile& file) {
    struct Walked {
        std::uint64_t end;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> applications;
        std::size_t next = 0;  // the first application segment that does not end before the scan
    };
    std::set<EmbeddedPreview> found;
    ByteReader reader(file);
    std::vector<Walked> inside;  // the walks around the scan, the innermost last
    std::size_t walks = 0;
    // One step plus the two overlap bytes, less for a small file; with n = 4 MiB + 2 the inner
    // loop stops at i = 4 MiB - 1, so each file position is tested once.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(file.size(), scan_step + 2)));
    for (std::uint64_t p = 0; p < file.size() && walks < max_scanned_candidates; p += scan_step) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(file.size() - p, buffer.size()));
        if (!file.read_exact_at(p, std::span(buffer.data(), n))) break;
        for (std::size_t i = 0; i + 3 <= n && walks < max_scanned_candidates; ++i) {
            if (buffer[i] != 0xFF || buffer[i + 1] != 0xD8 || buffer[i + 2] != 0xFF) continue;
            const std::uint64_t at = p + i;
            while (!inside.empty() && inside.back().end <= at) inside.pop_back();
            if (!inside.empty()) {
                Walked& around = inside.back();
                // Starts arrive in increasing order, so the cursor only moves forward; a covered
                // start is walked only if it lies in [first, second) of the next segment.
                while (around.next < around.applications.size() && around.applications[around.next].second <= at) {
                    ++around.next;
                }
                if (around.next == around.applications.size() || around.applications[around.next].first > at) continue;
            }
            HeaderWalk walk = walk_to_frame_header(reader, file.size(), {at, std::nullopt});
            ++walks;
            if (walk.preview) found.insert(*walk.preview);
            // A walk that read nothing past its start covers no bytes and is not pushed.
            if (walk.end > at) inside.push_back(Walked{walk.end, std::move(walk.applications)});
        }
    }
    return ordered_previews(found);
}

// A preview found both in the structure and by the scan is kept once, with its length.
void merge_by_offset(std::vector<EmbeddedPreview>& list) {
    std::stable_sort(list.begin(), list.end(), [](const EmbeddedPreview& a, const EmbeddedPreview& b) {
        if (a.offset != b.offset) return a.offset < b.offset;
        // For equal offsets the entry with a length sorts first, and unique keeps the first of
        // each run.
        return a.length.has_value() && !b.length.has_value();
    });
    list.erase(std::unique(list.begin(), list.end(),
                           [](const EmbeddedPreview& a, const EmbeddedPreview& b) { return a.offset == b.offset; }),
               list.end());
}

// The preview's bytes in the opened file: from its offset to its stated end or, without a length,
// to the end of the file. Only the bytes the decoder asks for are read.
FileRange preview_range(const PhotoFile& file, const EmbeddedPreview& preview) {
    std::uint64_t end = file.size();
    // A stated length running past the file's end is ignored, and the range runs to the end of the
    // file instead.
    if (preview.length && preview.offset <= end && *preview.length <= end - preview.offset) {
        end = preview.offset + *preview.length;
    }
    return FileRange{file, preview.offset, end};
}

std::expected<DecodedImage, std::string> decode_preview(const fs::path& path, const EmbeddedPreview& preview, bool resize,
                                                        std::uint32_t size, bool largest, std::uint16_t orientation) {
    const auto file = PhotoFile::open(path);
    if (!file) return std::unexpected(platform::os_error_text(file.error()));
    FrameSize stored{};
    std::optional<FrameSize> target;
    // Records the preview's stored size and, when resizing, the fitted target, and returns the
    // target, or nothing when not resizing.
    const WantedSize wanted = [&](FrameSize full) {
        stored = full;
        // Never enlarged: a preview that fits keeps its size.
        if (resize) target = fit_to_square(full, size, false);
        return target;
    };
    auto image = decode_jpeg(preview_range(*file, preview), wanted, orientation);
    if (!image) return image;
    // DCT scaling may already have given the fitted size.
    if (target) {
        // The target is in stored orientation while the decoded image is upright, so a swapping
        // orientation exchanges its sides: a 1024x683 target becomes 683x1024.
        const FrameSize upright = orientation_swaps(orientation) ? FrameSize{target->height, target->width} : *target;
        if (auto scaled = scale_image(*image, upright); !scaled) return std::unexpected(scaled.error());
    }
    const bool resized = target && *target != stored;
    // A preview other than the largest is never the full image, so it counts as reduced even at
    // its own size.
    image->reduced = resized || !largest;
    return image;
}

}  // namespace

std::vector<PreviewCandidate> walk_preview_ifds(const PhotoFile& file) {
    std::vector<PreviewCandidate> candidates;
    ByteReader reader(file);
    std::array<std::uint8_t, 8> header;
    if (!reader.read(0, header)) return candidates;
    bool big_endian;
    // Big-endian files start MM 00 2A; several little-endian signatures are accepted; anything
    // else gives no candidates.
    if (std::memcmp(header.data(), "MM\0*", 4) == 0) {
        big_endian = true;
    } else if (std::memcmp(header.data(), "II*\0", 4) == 0 || std::memcmp(header.data(), "IIU\0", 4) == 0 ||
               std::memcmp(header.data(), "IIRO", 4) == 0 || std::memcmp(header.data(), "IIRS", 4) == 0) {
        big_endian = false;
    } else {
        return candidates;
    }

    // The first IFD's offset is at byte 4; pending IFDs wait on a stack, and visited both breaks
    // offset loops and caps the walk at max_ifds.
    std::vector<std::uint32_t> stack = {read_u32(header.data() + 4, big_endian)};
    std::set<std::uint32_t> visited;
    std::vector<std::uint8_t> entries;
    while (!stack.empty()) {
        const std::uint32_t offset = stack.back();
        stack.pop_back();
        if (offset == 0 || visited.contains(offset) || visited.size() >= max_ifds) continue;
        visited.insert(offset);

        std::array<std::uint8_t, 2> count_bytes;
        if (!reader.read(offset, count_bytes)) continue;
        const std::uint32_t count = read_u16(count_bytes.data(), big_endian);
        const std::uint32_t n = std::min(count, max_entries);
        // An IFD is a 2-byte count, 12-byte entries and a 4-byte next offset; one whose examined
        // entries and next offset do not fit in the file is skipped.
        if (std::uint64_t{offset} + 2 + 12ull * n + 4 > file.size()) continue;
        entries.resize(12 * n + 4);
        if (!reader.read(offset + 2ull, entries)) continue;
        if (n < count) {
            // The next IFD's offset follows all entries, not just the ones examined.
            std::array<std::uint8_t, 4> next;
            // With count 3000 only 2048 entries are examined, and the next offset comes from
            // offset + 2 + 36000; an unreadable one becomes 0, which ends the chain.
            if (!reader.read(offset + 2ull + 12ull * count, next)) next = {0, 0, 0, 0};
            std::copy(next.begin(), next.end(), entries.end() - 4);
        }

        std::optional<std::uint32_t> jpeg_offset, jpeg_length, strip_offset, strip_length;
        bool jpeg_compressed = false;
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint8_t* e = entries.data() + 12 * i;
            const std::uint16_t tag = read_u16(e, big_endian);
            const std::uint16_t type = read_u16(e + 2, big_endian);
            const std::uint32_t entry_count = read_u32(e + 4, big_endian);
            // A SHORT (type 3) value sits in the field's first two bytes; other types are read as
            // a 32-bit word, which is an offset when the data exceeds four bytes.
            const std::uint32_t value = type == 3 ? read_u16(e + 8, big_endian) : read_u32(e + 8, big_endian);
            switch (tag) {
            case tag_whole_jpeg:
                // UNDEFINED data over four bytes lies elsewhere, so value is its offset and the
                // count its length.
                if (type == 7 && entry_count > 4) candidates.push_back({value, entry_count});
                break;
            case tag_compression:
                jpeg_compressed = value == 6 || value == 7;
                break;
            case tag_strip_offsets:
                if (entry_count == 1) strip_offset = value;
                break;
            case tag_strip_byte_counts:
                if (entry_count == 1) strip_length = value;
                break;
            case tag_sub_ifds:
                if ((type != 4 && type != 13) || entry_count == 0) break;
                // One SubIFD offset sits inline; several are stored as a list at value, of which
                // the first 16 are followed.
                if (entry_count == 1) {
                    stack.push_back(value);
                } else {
                    std::array<std::uint8_t, 4 * max_sub_ifds> list;
                    const std::uint32_t k = std::min(entry_count, max_sub_ifds);
                    if (!reader.read(value, std::span(list.data(), 4 * k))) break;
                    for (std::uint32_t j = 0; j < k; ++j) stack.push_back(read_u32(list.data() + 4 * j, big_endian));
                }
                break;
            case tag_jpeg_offset:
                jpeg_offset = value;
                break;
            case tag_jpeg_length:
                jpeg_length = value;
                break;
            default:
                break;
            }
        }
        // One directory can give two candidates: its JPEG offset-and-length pair and its single
        // JPEG-compressed strip.
        if (jpeg_offset && jpeg_length) candidates.push_back({*jpeg_offset, *jpeg_length});
        if (jpeg_compressed && strip_offset && strip_length) candidates.push_back({*strip_offset, *strip_length});
        // Pushed after the SubIFDs, the next IFD in the chain is popped before them.
        stack.push_back(read_u32(entries.data() + 12 * n, big_endian));
    }
    return candidates;
}

std::optional<EmbeddedPreview> probe_preview(const PhotoFile& file, const PreviewCandidate& candidate) {
    ByteReader reader(file);
    return walk_to_frame_header(reader, file.size(), candidate).preview;
}

std::vector<EmbeddedPreview> list_previews(const fs::path& path) {
    const auto file = PhotoFile::open(path);
    if (!file) return {};
    std::array<std::uint8_t, header_size> header;
    if (!file->read_exact_at(0, header)) return {};

    std::vector<PreviewCandidate> candidates;
    if (std::memcmp(header.data(), "FUJIFILMCCD-RAW ", 16) == 0) {
        // A file with this 16-byte signature gives one candidate straight from its header, with no
        // IFD walk.
        candidates.push_back({read_u32(header.data() + 84, true), read_u32(header.data() + 88, true)});
    } else {
        candidates = walk_preview_ifds(*file);
    }
    std::vector<EmbeddedPreview> list = validate_previews(*file, candidates);
    // The scan runs when the structure gives no valid preview or only ones under 1024 on the
    // larger side; its finds are merged by offset and the list is reordered so back() stays the
    // largest.
    if (list.empty() || largest_side(list.back()) < scan_if_below) {
        std::vector<EmbeddedPreview> scanned = scan_for_previews(*file);
        list.insert(list.end(), scanned.begin(), scanned.end());
        if (list.size() > 1) merge_by_offset(list);
        order_by_largest_side(list);
    }
    return list;
}

std::optional<float> preview_aspect(const fs::path& path) {
    const std::vector<EmbeddedPreview> list = list_previews(path);
    if (list.empty()) return std::nullopt;
    return displayed_aspect(list.back().width, list.back().height, exif_orientation(path));
}

std::expected<DecodedImage, std::string> load_embedded_preview(const fs::path& path, bool resize, std::uint32_t size) {
    const std::vector<EmbeddedPreview> list = list_previews(path);
    if (list.empty()) return std::unexpected(format_text("No embedded preview in {}", path_text(path)));
    // Without resizing, or when no preview reaches size, decoding starts at the largest; otherwise
    // at the smallest whose larger side reaches size.
    std::size_t start = list.size() - 1;
    if (resize) {
        const auto fits = std::find_if(list.begin(), list.end(), [size](const EmbeddedPreview& p) { return largest_side(p) >= size; });
        if (fits != list.end()) start = static_cast<std::size_t>(fits - list.begin());
    }
    // The starting preview, then every larger one, then the smaller ones from the next smaller down.
    std::vector<std::size_t> trials;
    for (std::size_t i = start; i < list.size(); ++i) trials.push_back(i);
    // Sides 160, 1620 and 6000 with size 1000 start at index 1 and try 1, 2, then 0; i-- > 0
    // counts down to 0 without wrapping.
    for (std::size_t i = start; i-- > 0;) trials.push_back(i);

    const std::uint16_t orientation = exif_orientation(path);
    std::string last_error;
    for (const std::size_t i : trials) {
        auto image = decode_preview(path, list[i], resize, size, i + 1 == list.size(), orientation);
        if (!image) {
            last_error = std::move(image.error());
            continue;
        }
        // The file's full image is its largest preview, whichever one this is.
        const bool swaps = orientation_swaps(orientation);
        // The preview's sides are exchanged for a swapping orientation, so the full size is
        // upright like the pixels.
        image->full_width = swaps ? list.back().height : list.back().width;
        image->full_height = swaps ? list.back().width : list.back().height;
        return image;
    }
    return std::unexpected(format_text("Cannot decode the preview of {}: {}", path_text(path), last_error));
}

std::expected<DecodedImage, std::string> embedded_preview_part(const fs::path& path, const ImagePart& part) {
    const std::vector<EmbeddedPreview> list = list_previews(path);
    if (list.empty()) return std::unexpected(format_text("No embedded preview in {}", path_text(path)));
    const auto file = PhotoFile::open(path);
    if (!file) return std::unexpected(platform::os_error_text(file.error()));
    // The part is cut from the largest preview, the one load_embedded_preview reports as the full
    // image.
    return decode_jpeg_part(preview_range(*file, list.back()), part, exif_orientation(path));
}

}  // namespace tolvanex
