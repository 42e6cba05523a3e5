/*
 * Wires the engine's three threads together. It makes the six channels, gives the probe worker and
 * the duplicate worker their ends, and hands every other worker-facing end, with the move stop, to
 * the engine thread. The probe worker and the engine thread each get a prober built over one
 * shared probe memo, so what one of them probes is remembered for both. Only the command sender,
 * the reply receiver and the move stop come back to the caller.
 */
#include "engine/engine.hpp"

#include <memory>
#include <utility>

#include "common/threads.hpp"
#include "engine/duplicate_worker.hpp"
#include "engine/parallel_reads.hpp"
#include "engine/probe_memo.hpp"
#include "image/metadata.hpp"

namespace tolvanex {

namespace {

// One memory of probes for both threads that probe: the probe worker after an Open, the engine
// thread in the rescan after an Undo; both read as many files at once as the folder's disk takes.
FileProber metadata_prober(std::shared_ptr<ProbeMemo> memo) {
    return FileProber{capture_date, probe_aspect, std::move(memo), folder_readers};
}

}  // namespace

EngineLink spawn_engine_threads(RepaintCallback repaint,
                                std::function<void(const std::vector<PhotoGroup>&)> first_listing,
                                std::optional<fs::path> move_records) {
    // Commands, duplicate requests, duplicate reports and probe replies are bounded (32, 1, 1, 1);
    // replies and probe requests queue without limit.
    auto commands = bounded_channel<EngineCommand>(32);
    auto replies = unbounded_channel<EngineReply>();
    auto duplicate_requests = bounded_channel<DuplicateRequest>(1);
    auto duplicate_reports = bounded_channel<DuplicateReport>(1);
    auto probe_requests = unbounded_channel<ProbeRequest>();
    auto probe_replies = bounded_channel<ProbeReply>(1);
    const auto memo = std::make_shared<ProbeMemo>();
    const auto move_stop = std::make_shared<MoveStop>();

    spawn_detached([requests = std::move(probe_requests.receiver),
                    results = std::move(probe_replies.sender), prober = metadata_prober(memo)]() mutable {
        probe_worker_loop(std::move(requests), std::move(results), std::move(prober));
    });
    spawn_detached([requests = std::move(duplicate_requests.receiver),
                    reports = std::move(duplicate_reports.sender)]() mutable {
        duplicate_worker_loop(std::move(requests), std::move(reports));
    });
    // The engine holds the far end of both workers' channels, so when engine_loop returns and its
    // ends go, the workers' channels close and they end too; before_wait stays empty here.
    spawn_detached([ends = EngineEnds{std::move(commands.receiver), std::move(replies.sender),
                                      std::move(probe_requests.sender), std::move(probe_replies.receiver),
                                      std::move(duplicate_requests.sender), std::move(duplicate_reports.receiver),
                                      move_stop, nullptr, std::move(first_listing),
                                      std::move(move_records)},
                    repaint = std::move(repaint), prober = metadata_prober(memo)]() mutable {
        engine_loop(std::move(ends), std::move(repaint), std::move(prober));
    });
    // One MoveStop object goes both to the engine and to the caller, so a stop set at exit is seen
    // by the engine's moves.
    return EngineLink{std::move(commands.sender), std::move(replies.receiver), move_stop};
}

}  // namespace tolvanex
