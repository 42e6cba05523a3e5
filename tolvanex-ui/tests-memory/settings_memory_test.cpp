// The settings reader's heap at its peak against the file's size, for hostile files below the
// size limit. A binary of its own: it counts every allocation of the process.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "settings/settings.hpp"
#include "settings/settings_reader.hpp"
#include "support/temp_dir.hpp"

namespace {

// Bytes currently held through the replaced operators, not counting the size headers.
std::atomic<std::size_t> live{0};
// The highest value `live` has reached; the test resets it to `live` before each read.
std::atomic<std::size_t> peak{0};

// Each block carries its size in front of it, so that the count can follow frees.
constexpr std::size_t header = alignof(std::max_align_t);

// The header is a max_align_t's alignment, so the pointer returned after it stays as aligned as
// malloc's and still has room for the size_t.
void* counted(std::size_t size) {
    auto* block = static_cast<unsigned char*>(std::malloc(size + header));
    if (block == nullptr) throw std::bad_alloc();
    *reinterpret_cast<std::size_t*>(block) = size;
    const std::size_t now = live.fetch_add(size) + size;
    // Raises `peak` only while `now` exceeds it; a failed compare_exchange reloads `seen`, so the
    // loop ends once a higher value is already stored.
    for (std::size_t seen = peak.load(); now > seen && !peak.compare_exchange_weak(seen, now);) {
    }
    return block + header;
}

// Deleting null does nothing; otherwise the size stored in front of the block is subtracted from
// `live`.
void uncounted(void* pointer) {
    if (pointer == nullptr) return;
    auto* block = static_cast<unsigned char*>(pointer) - header;
    live.fetch_sub(*reinterpret_cast<std::size_t*>(block));
    std::free(block);
}

}  // namespace

// Replaces only the plain forms; the sized deletes ignore their size argument and read the header
// instead.
void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void operator delete(void* pointer) noexcept { uncounted(pointer); }
void operator delete[](void* pointer) noexcept { uncounted(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { uncounted(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { uncounted(pointer); }

namespace {

using tolvanex::testing::TempDir;

// Appends whole pieces only, so the result may fall short of `bytes` by less than one piece, and
// is empty if the piece alone is longer.
std::string repeated(std::string_view piece, std::size_t bytes) {
    std::string text;
    while (text.size() + piece.size() <= bytes) text += piece;
    return text;
}

// `prefix`, a number, `suffix`, again and again with the next number, up to `bytes`.
std::string numbered(std::string_view prefix, std::string_view suffix, std::size_t bytes) {
    std::string text;
    for (std::size_t n = 0;; ++n) {
        const std::string piece = std::string(prefix) + std::to_string(n) + std::string(suffix);
        // The numbers grow longer as n rises, so each key is distinct and the last piece that
        // would overrun is dropped.
        if (text.size() + piece.size() > bytes) return text;
        text += piece;
    }
}

TEST(SettingsMemory, PeakStaysBelowTenTimesTheFileSize) {
    // Leaves 64 bytes under the limit for the JSON framing around each repeated run; the ASSERT_LE
    // below checks that it fits.
    constexpr std::size_t near_limit = tolvanex::max_settings_file_size - 64;
    const std::string shortcut = R"({"key": "K", "ctrl": true, "shift": false, "alt": false})";
    const struct {
        const char* name;
        std::string document;
    } cases[] = {
        {"one long folder", "{\"last_folder\": \"/" + repeated("a", near_limit) + "\"}"},
        {"long resume paths",
         "{\"resume\": [\"/" + repeated("b", near_limit / 2) + "\", \"/" + repeated("c", near_limit / 2) + "\", 1, 0.5]}"},
        {"escaped folder", "{\"last_folder\": \"" + repeated("\\u00e9", near_limit) + "\"}"},
        {"unknown shortcuts", "{\"shortcuts\": {" + repeated("\"zz\": {}, ", near_limit) + "\"keep\": {}}}"},
        {"distinct unknown shortcuts", "{\"shortcuts\": {" + numbered("\"", "\": [], ", near_limit) + "\"keep\": {}}}"},
        {"known shortcuts", "{\"shortcuts\": {" + repeated("\"keep\": " + shortcut + ", ", near_limit) + "\"keep\": {}}}"},
        {"deep ignored member", "{\"x\": " + repeated("[", near_limit / 2) + repeated("]", near_limit / 2) + "}"},
        {"deep ignored objects",
         "{\"x\": " + repeated("{\"a\":", 5 * (near_limit / 6)) + "0" + repeated("}", near_limit / 6) + "}"},
        {"wide ignored array", "{\"x\": [" + repeated("1.5e300, ", near_limit) + "0]}"},
        {"many ignored members", "{" + repeated("\"m\": null, ", near_limit) + "\"inverted\": true}"},
        {"white space", repeated(" ", near_limit) + "{}"},
        {"small", R"({"thumbnail_size": 300})"},
    };
    for (const auto& c : cases) {
        ASSERT_LE(c.document.size(), tolvanex::max_settings_file_size) << c.name;
        TempDir dir;
        const auto file = dir.write("settings.json", c.document);
        const std::size_t before = live.load();
        // Resets the peak to the current live bytes, so `used` counts only what the read allocates
        // beyond what was already held.
        peak.store(before);
        const tolvanex::LoadedSettings loaded = tolvanex::read_settings_file(file);
        const std::size_t used = peak.load() - before;
        const double ratio = static_cast<double>(used) / static_cast<double>(c.document.size());
        std::printf("%-24s %9zu bytes read, peak %9zu bytes, %.2fx\n", c.name, c.document.size(), used, ratio);
        // Every case is expected to load without a notice; the notice is dereferenced only when
        // the expectation fails.
        EXPECT_FALSE(loaded.notice) << c.name << ": " << *loaded.notice;
        // A small file costs what the records need at least, a few hundred bytes.
        EXPECT_LT(used, 10 * c.document.size() + 1024) << c.name;
    }
}

}  // namespace
