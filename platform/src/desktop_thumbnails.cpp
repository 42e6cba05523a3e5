/*
 * Looks up the thumbnail that the desktop has cached for a photo. It spells the photo's absolute
 * path as a percent-escaped file URI and names the PNG after the MD5 of that URI. It then tries
 * the size folders under the user's cache, smallest fitting one first. A PNG is used only when its
 * Thumb::URI chunk equals the URI and its Thumb::MTime equals the file's modification second;
 * libpng then decodes it into a bottom-up BGRA bitmap.
 */
#include "platform/desktop_thumbnails.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <png.h>
#include <string_view>
#include <sys/stat.h>

#include "platform/digest.hpp"
#include "platform/photo_file.hpp"
#include "platform/user_folders.hpp"

namespace tolvanex::platform {

namespace {

struct ThumbnailFolder {
    const char* name;
    std::uint32_t size;  // the longest side of the thumbnails it holds
};
// Kept in ascending size, so that the search in shell_thumbnail_bitmap reaches the smallest folder
// that is large enough first.
constexpr std::array<ThumbnailFolder, 4> thumbnail_folders{
    {{"normal", 128}, {"large", 256}, {"x-large", 512}, {"xx-large", 1024}}};

// Nothing the desktop writes comes near these; they only bound what a damaged file can cost.
constexpr std::size_t max_thumbnail_file = 64u << 20;
// With this side limit a decoded bitmap takes at most 4096 * 4096 * 4 bytes, 64 MiB.
constexpr std::uint32_t max_thumbnail_side = 4096;

// Characters GLib leaves unescaped in the path of a file URI.
bool uri_path_safe(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!$&'()*+,-./:=@_~").find(static_cast<char>(c)) != std::string_view::npos;
}

// The whole file in memory, or none when it cannot be opened as a regular file, exceeds 64 MiB or
// cannot be read in full. An empty file gives an empty vector, which then fails the signature
// check.
std::optional<std::vector<std::uint8_t>> read_small_regular_file(const fs::path& path) {
    const auto file = PhotoFile::open(path);
    if (!file || file->size() > max_thumbnail_file) return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file->size()));
    if (!file->read_exact_at(0, bytes)) return std::nullopt;
    return bytes;
}

// PNG stores chunk lengths big-endian; the caller makes sure four bytes are there.
std::uint32_t read_be32(const std::uint8_t* at) {
    return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) | at[3];
}

struct ThumbnailTags {
    std::optional<std::string_view> uri;
    std::optional<std::string_view> mtime;
};

// The Thumb::URI and Thumb::MTime text chunks, wherever they stand in the file.
ThumbnailTags read_thumbnail_tags(const std::vector<std::uint8_t>& png) {
    static constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    ThumbnailTags tags;
    // A file without the signature gives no tags, so read_thumbnail refuses it because it has no
    // URI.
    if (png.size() < 8 || std::memcmp(png.data(), signature, 8) != 0) return tags;
    std::size_t at = 8;
    // A chunk is a 4-byte length, a 4-byte type, its data and a 4-byte CRC, so 12 bytes besides
    // the data; the CRC is not checked.
    while (png.size() - at >= 12) {
        const std::uint32_t length = read_be32(png.data() + at);
        const std::string_view type(reinterpret_cast<const char*>(png.data() + at + 4), 4);
        // Comparing against the bytes left, rather than adding, cannot overflow. A length that
        // runs past the end stops the scan but keeps the tags found before it.
        if (length > png.size() - at - 12) break;
        const std::string_view data(reinterpret_cast<const char*>(png.data() + at + 8), length);
        if (type == "IEND") break;
        // tEXt data is a keyword, a NUL and the text. A later chunk with the same keyword replaces
        // an earlier one, and the views point into `png`, so they live only as long as it does.
        if (type == "tEXt") {
            const std::size_t nul = data.find('\0');
            if (nul != std::string_view::npos) {
                const std::string_view key = data.substr(0, nul);
                if (key == "Thumb::URI") tags.uri = data.substr(nul + 1);
                if (key == "Thumb::MTime") tags.mtime = data.substr(nul + 1);
            }
        }
        // For example, a chunk of length 13 at offset 8 puts the next chunk at 8 + 12 + 13 = 33.
        at += 12 + static_cast<std::size_t>(length);
    }
    return tags;
}

// The whole text must be a decimal integer equal to `seconds`: "42" matches 42, while "42.5", "
// 42" and "+42" do not.
bool same_seconds(std::string_view text, std::int64_t seconds) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value == seconds;
}

// The thumbnail in `file` as a bottom-up bitmap, when it was made from this URI and mtime.
std::optional<ShellBitmap> read_thumbnail(const fs::path& file, const std::string& uri, std::int64_t mtime,
                                          std::uint32_t size, bool bigger_ok) {
    const auto png = read_small_regular_file(file);
    if (!png) return std::nullopt;
    const ThumbnailTags tags = read_thumbnail_tags(*png);
    // An absent URI chunk compares unequal to any string, so an untagged or stale thumbnail is
    // refused before any pixel is decoded.
    if (tags.uri != uri || !tags.mtime || !same_seconds(*tags.mtime, mtime)) return std::nullopt;

    png_image image;
    std::memset(&image, 0, sizeof image);
    // libpng's simplified API needs the struct zeroed and its version set before the header is
    // read.
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, png->data(), png->size()) == 0) return std::nullopt;
    // A smaller thumbnail would be shown enlarged, blurred: the caller's next source does better.
    const std::uint32_t longest = std::max(image.width, image.height);
    // Example: with size 256 and no bigger_ok, only a thumbnail whose longest side is exactly 256
    // passes. With bigger_ok, a 512 x 384 one passes too, while a 128-pixel one never does.
    const bool unfit = image.width == 0 || image.height == 0 || image.width > max_thumbnail_side ||
                       image.height > max_thumbnail_side || longest < size || (!bigger_ok && longest > size);
    if (unfit) {
        png_image_free(&image);
        return std::nullopt;
    }
    // Setting the format before finish_read makes libpng convert any colour type to 8-bit BGRA.
    image.format = PNG_FORMAT_BGRA;
    ShellBitmap bitmap;
    bitmap.width = static_cast<std::int32_t>(image.width);
    bitmap.height = static_cast<std::int32_t>(image.height);  // positive: bottom row first
    bitmap.stride = bitmap.width * 4;
    // Rows have no padding; the size is computed in size_t so that 4096 x 4096 x 4 does not
    // overflow.
    bitmap.bits.resize(static_cast<std::size_t>(bitmap.stride) * image.height);
    // A negative row stride makes libpng store the bottom row first, as the system's bitmaps are.
    if (png_image_finish_read(&image, nullptr, bitmap.bits.data(), -bitmap.stride, nullptr) == 0) {
        png_image_free(&image);
        return std::nullopt;
    }
    return bitmap;
}

}  // namespace

// None when user_cache_home knows no home folder.
std::optional<fs::path> desktop_thumbnail_root() {
    auto cache = user_cache_home();
    if (!cache) return std::nullopt;
    return *cache / "thumbnails";
}

std::string file_uri(const fs::path& absolute_path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (const char ch : absolute_path.native()) {
        const auto c = static_cast<unsigned char>(ch);
        if (uri_path_safe(c)) {
            uri += ch;
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri;
}

std::string desktop_thumbnail_name(const std::string& uri) {
    const auto digest = md5_hex(uri);
    // An empty name means the digest failed; shell_thumbnail_bitmap then reports no thumbnail.
    return digest ? *digest + ".png" : std::string();
}

std::optional<ShellBitmap> shell_thumbnail_bitmap(const fs::path& path, std::uint32_t size, std::uint32_t flags) {
    const auto root = desktop_thumbnail_root();
    std::error_code error;
    // lexically_normal drops "." and ".." without resolving links, so the URI names the path as
    // given rather than its canonical target.
    const fs::path absolute = fs::absolute(path, error).lexically_normal();
    struct stat st;
    // stat follows links, so the mtime compared is the target's; a file that cannot be stat'd has
    // no thumbnail.
    if (!root || error || ::stat(absolute.c_str(), &st) != 0) return std::nullopt;
    const std::string uri = file_uri(absolute);
    const std::string name = desktop_thumbnail_name(uri);
    if (name.empty()) return std::nullopt;
    const bool bigger_ok = (flags & thumbnail_bigger_size_ok) != 0;

    // The folders that hold at least `size`, smallest first.
    for (const ThumbnailFolder& folder : thumbnail_folders) {
        // Example: for size 300, "normal" and "large" are skipped and "x-large" is tried first.
        // Its 512-pixel thumbnails pass only with bigger_ok; otherwise the remaining folders fail
        // the size test as well.
        if (folder.size < size) continue;
        auto bitmap = read_thumbnail(*root / folder.name / name, uri, st.st_mtim.tv_sec, size, bigger_ok);
        if (bitmap) return bitmap;
    }
    return std::nullopt;
}

}  // namespace tolvanex::platform
