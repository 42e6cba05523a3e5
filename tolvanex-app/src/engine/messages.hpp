#pragma once
// The photo records and the messages between the user interface, the engine thread and the
// engine's duplicate worker. Every message owns its contents.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tolvanex {

namespace fs = std::filesystem;

// Names one photo for the whole run: given per path of its first file, in order of first sight.
using PhotoId = std::uint64_t;

struct PhotoGroup {
    std::vector<fs::path> files;  // never empty; the first file carries the id
    PhotoId id = 0;
    float aspect = 1.5f;  // width / height as shown, 1.5 until probed
};

enum class Decision : std::uint8_t { unsorted = 0, kept = 1, rejected = 2 };

struct PhotoState {
    PhotoId id = 0;
    std::uint8_t rotation = 0;  // clockwise quarter turns, 0 to 3
    Decision decision = Decision::unsorted;
};

// Commands, user interface to engine thread. The variant's index is the command's tag.
struct OpenCommand {
    fs::path folder;  // as the user named it
};
struct PreviewsShownCommand {};
struct SortCommand {
    bool reject = false;  // true: into `rejected`, false: into `keep`
    std::vector<PhotoId> ids;
};
struct RotateCommand {
    bool clockwise = true;
    PhotoId id = 0;
};
struct UndoCommand {};

using EngineCommand = std::variant<OpenCommand, PreviewsShownCommand, SortCommand, RotateCommand, UndoCommand>;

struct EngineReply {
    std::vector<PhotoGroup> photos;        // path order while !final_order, else oldest first
    std::vector<std::uint8_t> rotations;   // one per photo
    std::optional<fs::path> folder;        // the current folder, canonical
    std::optional<std::string> message;    // none clears the status line
    std::uint64_t undo_depth = 0;
    bool checking_copies = false;
    bool final_order = true;
};

struct FileFingerprint {
    fs::path path;
    std::uint64_t size = 0;
    std::uint64_t modified = 0;  // 100-ns intervals since 1601-01-01 UTC, compared for equality only

    bool same_file_state(const FileFingerprint& other) const { return size == other.size && modified == other.modified; }
};

struct DuplicateRequest {
    std::vector<PhotoGroup> photos;
    std::uint64_t command_counter = 0;
};

struct DuplicateReport {
    std::vector<PhotoId> ids;                   // ascending
    std::vector<FileFingerprint> fingerprints;  // non-empty exactly when ids is
    std::optional<std::string> message;
    std::uint64_t command_counter = 0;
};

// The file's size and last-write time, or the system error text of the failed query.
std::expected<FileFingerprint, std::string> file_fingerprint(const fs::path& path);

// Two texts of one reply, each on a line of its own; either may be none.
std::optional<std::string> joined_lines(std::optional<std::string> first, std::optional<std::string> second);

}  // namespace tolvanex
