#pragma once
// A durable note of the moves one batch (a sort, an Undo, an automatic move of copies) is about
// to make in one folder, written before its first move and removed when it ends: should the
// program be killed or the power fail in between, the next open of that folder finds the note and
// can bring together the files of a photo left in two places. One note per folder, in the data
// folder; a batch under way keeps its note locked, so that no other process takes it for a left one.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvanex {

namespace fs = std::filesystem;

// One file of a photo: where it is before its move and where the move takes it, both inside the
// note's folder ("NAME", "keep/NAME" or "rejected/NAME"), and what it was when the note was made.
struct RecordedFile {
    std::string source;
    std::string target;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
};

struct RecordedPhoto {
    std::vector<RecordedFile> files;
};

struct MoveRecord {
    fs::path folder;  // canonical
    std::vector<RecordedPhoto> photos;
};

// The most a note may hold; a batch that would need more goes without one.
inline constexpr std::size_t max_record_bytes = 64u << 20;

// `path` as a place of a note of `folder`: its name, or "keep/" / "rejected/" and its name; none
// for any other path.
std::optional<std::string> recorded_place(const fs::path& folder, const fs::path& path);
// Whether a place read from a note is one that recorded_place gives.
bool valid_place(std::string_view place);

// The note of `folder` in the folder of notes `records`.
fs::path record_path(const fs::path& records, const fs::path& folder);

std::string encode_record(const MoveRecord& record);
// The note, or none when its bytes are not one that encode_record made (cut short, changed, foreign).
std::optional<MoveRecord> decode_record(std::string_view bytes);

// The note of a batch under way: written, flushed to the disk and locked; removed when destroyed.
class HeldRecord {
public:
    // None when it cannot be written (no data folder, a full disk): the batch then goes without.
    static std::optional<HeldRecord> write(const fs::path& records, const MoveRecord& record);
    HeldRecord(HeldRecord&& other) noexcept;
    HeldRecord& operator=(HeldRecord&&) = delete;
    ~HeldRecord();

private:
    HeldRecord(int folder_fd, int fd, std::string name) : folder_fd_(folder_fd), fd_(fd), name_(std::move(name)) {}
    int folder_fd_;
    int fd_;
    std::string name_;
};

// A note that a batch left behind, open and locked while it is looked at.
class LeftRecord {
public:
    // None when `folder` has no note, or a batch under way (in this process or another) holds it.
    static std::optional<LeftRecord> find(const fs::path& records, const fs::path& folder);
    LeftRecord(LeftRecord&& other) noexcept;
    LeftRecord& operator=(LeftRecord&&) = delete;
    ~LeftRecord();

    // The note, or why it cannot be followed.
    const std::expected<MoveRecord, std::string>& contents() const { return contents_; }
    // Removes the note once it has been dealt with.
    void remove();

private:
    LeftRecord(int folder_fd, int fd, std::string name, std::expected<MoveRecord, std::string> contents)
        : folder_fd_(folder_fd), fd_(fd), name_(std::move(name)), contents_(std::move(contents)) {}
    int folder_fd_;
    int fd_;
    std::string name_;
    std::expected<MoveRecord, std::string> contents_;
};

}  // namespace tolvanex
