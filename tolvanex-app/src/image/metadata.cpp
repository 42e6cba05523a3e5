/*
 * Answers questions about a photo file from its name, headers and EXIF data without decoding
 * pixels, choosing a route by file kind. Raw files try the wic_ probes and then their embedded
 * previews, HEIF-family files only the wic_ probes, and all others the image decoding library.
 * Capture times come from the EXIF date text, turned into Unix seconds with integer calendar
 * arithmetic, else from the file's modification time.
 */
#include "image/metadata.hpp"

#include "common/file_extensions.hpp"
#include "image/decode.hpp"
#include "image/embedded.hpp"
#include "image/exif.hpp"
#include "image/library_decode.hpp"
#include "platform/files.hpp"
#include "platform/photo_file.hpp"

namespace tolvanex {

namespace {

// The caller keeps from + count within the text; exif_date_seconds checks the length first.
bool digits(const std::string& text, std::size_t from, std::size_t count) {
    for (std::size_t i = from; i < from + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    return true;
}

std::int64_t number(const std::string& text, std::size_t from, std::size_t count) {
    std::int64_t value = 0;
    // At most four digits are read at a time, so the value cannot overflow.
    for (std::size_t i = from; i < from + count; ++i) value = value * 10 + (text[i] - '0');
    return value;
}

// Unix seconds of an EXIF date "YYYY:MM:DD HH:MM:SS", read as UTC without range checks (a
// month 0 is December of the year before, a day 0 the day before the first).
std::optional<std::int64_t> exif_date_seconds(const std::string& text) {
    // Only the first 19 characters are checked, and anything after them is ignored.
    if (text.size() < 19 || text[4] != ':' || text[7] != ':' || text[10] != ' ' || text[13] != ':' || text[16] != ':') {
        return std::nullopt;
    }
    if (!digits(text, 0, 4) || !digits(text, 5, 2) || !digits(text, 8, 2) || !digits(text, 11, 2) ||
        !digits(text, 14, 2) || !digits(text, 17, 2)) {
        return std::nullopt;
    }
    const std::int64_t year = number(text, 0, 4);
    const std::int64_t month = number(text, 5, 2);
    const std::int64_t day = number(text, 8, 2);
    // Days from the civil date, proleptic Gregorian calendar.
    const std::int64_t y = month < 3 ? year - 1 : year;
    const std::int64_t m = month < 3 ? month + 9 : month - 3;
    // Rounds toward negative years so that yoe stays within 0 to 399 for years before 0.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - 400 * era;
    // The term (153 * m + 2) / 5 counts the days before month m of the March-based year.
    const std::int64_t days = 146097 * era + 365 * yoe + yoe / 4 - yoe / 100 + (153 * m + 2) / 5 + day;
    // 62162121600 is 719469 days of 86400 seconds, the value `days` takes for 1970:01:01. There y
    // = 1969, m = 10, era = 4 and yoe = 369, and 584388 + 134685 + 92 - 3 + 306 + 1 = 719469.
    return 86400 * days + 3600 * number(text, 11, 2) + 60 * number(text, 14, 2) + number(text, 17, 2) - 62162121600;
}

std::optional<std::int64_t> exif_capture_time(const ExifFields& fields) {
    // A DateTimeOriginal that is present but unusable does not fall back to DateTime.
    const std::optional<ExifText>& field = fields.date_time_original ? fields.date_time_original : fields.date_time;
    if (!field || !field->text) return std::nullopt;
    return exif_date_seconds(*field->text);
}

// Truncates to whole seconds; a time before 1970 gives 0.
std::int64_t seconds_since_1970(std::int64_t modified_ns) { return modified_ns < 0 ? 0 : modified_ns / 1'000'000'000; }

}  // namespace

FileKind file_kind(const fs::path& path) {
    // Raw extensions are checked first, so they win over the extension test below.
    if (is_raw_extension(path)) return FileKind::Raw;
    const std::string extension = lower_extension(path);
    return extension == "heic" || extension == "heif" || extension == "avif" ? FileKind::HeifFamily : FileKind::Other;
}

std::uint16_t exif_orientation(const fs::path& path) {
    const auto file = platform::PhotoFile::open(path);
    // A file that cannot be opened gives 1, meaning no transform.
    return file ? read_orientation(*file) : 1;
}

std::int64_t capture_time(const fs::path& path) {
    if (const auto date = capture_date(path)) return *date;
    return modification_time(path);
}

std::optional<std::int64_t> capture_date(const fs::path& path) {
    const auto file = platform::PhotoFile::open(path);
    if (!file) return std::nullopt;
    const auto fields = read_exif(*file);
    return fields ? exif_capture_time(*fields) : std::nullopt;
}

std::int64_t modification_time(const fs::path& path) {
    const auto stat = platform::files().stat(path);
    return stat ? seconds_since_1970(stat->modified_ns) : 0;
}

std::optional<float> probe_aspect(const fs::path& path) {
    switch (file_kind(path)) {
    case FileKind::Raw:
        // When the wic_ probe gives no ratio, the ratio of an embedded preview is used.
        if (const auto ratio = wic_probe_aspect(path)) return ratio;
        return preview_aspect(path);
    case FileKind::HeifFamily:
        return wic_probe_aspect(path);
    case FileKind::Other:
        break;
    }
    return library_aspect(path);
}

std::optional<platform::FrameSize> probe_size(const fs::path& path) {
    switch (file_kind(path)) {
    case FileKind::Raw:
        if (const auto size = wic_probe_size(path)) return size;
        if (const auto previews = list_previews(path); !previews.empty()) {
            return platform::FrameSize{previews.back().width, previews.back().height};
        }
        return std::nullopt;
    case FileKind::HeifFamily:
        return wic_probe_size(path);
    case FileKind::Other:
        break;
    }
    return library_size(path);
}

}  // namespace tolvanex
