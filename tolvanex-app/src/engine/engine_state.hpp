#pragma once
// The engine thread's own record and the undo records it keeps. Owned by the engine thread alone.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/paths.hpp"
#include "engine/file_identity.hpp"
#include "engine/messages.hpp"

namespace tolvanex {

class MoveStop;

struct FileMove {
    fs::path from;
    fs::path to;
    // What the file was when it moved: a file found at `from` later is this one put back only if
    // it still has its size and last-write time.
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    PhotoId photo = 0;  // whose file it is: one photo's moves are side by side in a batch
    // The file's identity just before the move and just after it, when both could be read: an
    // Undo that finds it unchanged tells the probe memo that only the moves touched it.
    std::optional<FileIdentity> before = {};
    std::optional<FileIdentity> after = {};
};

// The undo record of one sort that left at least one file moved.
struct MoveBatch {
    std::vector<FileMove> moves;              // in the order made; one photo's moves are contiguous
    std::vector<fs::path> created_folders;    // `keep` / `rejected` folders this sort created
};

// One user-visible operation: did it leave a MoveBatch, did it push a catalogue snapshot.
struct HistoryEntry {
    bool moved = false;
    bool catalog = false;
};

struct Catalogue {
    std::vector<std::vector<PhotoState>> snapshots;  // newest last
    std::map<PhotoId, PhotoState> states;            // every photo ever listed
};

struct EngineState {
    std::optional<fs::path> folder;
    std::vector<PhotoGroup> photos;
    // By the path order key of a photo's first file; only grows; its size is the next id.
    std::unordered_map<std::string, PhotoId> photo_ids;
    Catalogue catalogue;
    std::vector<MoveBatch> batches;
    std::vector<HistoryEntry> history;
    bool recovery_pending = false;
    // Shared with the exit, which stops moves between two photos; none: moves never stop.
    std::shared_ptr<MoveStop> move_stop;
    // The folder of the notes that let the next open mend a batch cut short; none: no notes.
    std::optional<fs::path> move_records;
};

// A deep copy of the listing, so that no message shares memory with the engine.
std::vector<PhotoGroup> photo_snapshot(const EngineState& state);

EngineReply engine_reply(const EngineState& state, std::optional<std::string> message, bool checking_copies,
                         bool final_order);

}  // namespace tolvanex
