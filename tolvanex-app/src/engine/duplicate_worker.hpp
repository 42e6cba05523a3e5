#pragma once
// The duplicate worker: answers every duplicate request of the engine with one report, off the
// engine thread, and keeps the digests of earlier analyses between requests.
#include <functional>

#include "common/channel.hpp"
#include "engine/messages.hpp"

namespace tolvanex {

inline constexpr const char* files_changed_text = "Files changed during duplicate analysis; no automatic move was made";

// The body of the duplicate worker thread. Returns when the request channel is closed and empty,
// or when a report cannot be delivered. `after_analysis`, when set, runs between the analysis
// and the re-check of the files' fingerprints (tests change files there).
void duplicate_worker_loop(Receiver<DuplicateRequest> requests, Sender<DuplicateReport> reports,
                           std::function<void()> after_analysis = {});

}  // namespace tolvanex
