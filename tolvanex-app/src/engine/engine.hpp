#pragma once
// The engine thread: owns the catalogue alone, answers every command with exactly one reply,
// and hands the slow per-photo work to the probe worker and the duplicate worker.
#include <functional>
#include <memory>
#include <vector>

#include "common/channel.hpp"
#include "common/repaint.hpp"
#include "engine/data_folder.hpp"
#include "engine/messages.hpp"
#include "engine/move_stop.hpp"
#include "engine/probe_worker.hpp"

namespace tolvanex {

// The engine thread's ends of its six channels.
struct EngineEnds {
    Receiver<EngineCommand> commands;
    Sender<EngineReply> replies;
    Sender<ProbeRequest> probe_requests;
    Receiver<ProbeReply> probe_replies;
    Sender<DuplicateRequest> duplicate_requests;
    Receiver<DuplicateReport> duplicate_reports;
    // Shared with the exit: file moves stop between two photos.
    std::shared_ptr<MoveStop> move_stop = std::make_shared<MoveStop>();
    // None in the program. Called before each wait for a command, with whether that wait has a
    // deadline: lets tests count the engine's wake-ups.
    std::function<void(bool)> before_wait;
    // Called on the engine thread with the listing of the first Open: at once in path order, and
    // again as soon as it has its final order, each time before the reply that carries it. Most
    // camera folders' names follow their capture times, so the first screen's photos are mostly
    // known before any capture time is read, and before the user interface may have a window to
    // ask for them.
    std::function<void(const std::vector<PhotoGroup>&)> first_listing;
    // Where each batch of moves notes what it is about to do (see move_record.hpp); none: nowhere.
    std::optional<fs::path> move_records;
};

// The body of the engine thread. `prober` measures the files of the rescan after an Undo; calls
// `repaint` after every reply. Returns when the command channel is closed and empty, or when a
// reply cannot be delivered; its channel ends then go, which ends both workers.
void engine_loop(EngineEnds ends, RepaintCallback repaint, FileProber prober);

// The user interface's two ends: the only command sender (32 commands can wait) and the replies.
struct EngineLink {
    Sender<EngineCommand> commands;
    Receiver<EngineReply> replies;
    // At exit: stops the engine's moves after the photo it is moving.
    std::shared_ptr<MoveStop> move_stop;
};

// Starts the probe worker, the duplicate worker and the engine thread, which keeps `repaint`,
// `first_listing` and `move_records` (see EngineEnds). Dropping the returned command sender ends
// all three.
EngineLink spawn_engine_threads(RepaintCallback repaint,
                                std::function<void(const std::vector<PhotoGroup>&)> first_listing = {},
                                std::optional<fs::path> move_records = move_records_dir());

}  // namespace tolvanex
