#include "decode_worker.hpp"

#include <utility>

namespace tolvanex {

void run_decode_worker(DecodeQueue& queue, Sender<DecodeResult> results, const RepaintCallback& repaint,
                       const DecodeFunction& decode) {
    while (auto job = next_decode_job(queue)) {
        DecodeOutcome outcome = decode(*job);
        // The UI, not the worker, drops results of an older folder.
        if (!results.send(DecodeResult{std::move(job->key), std::move(outcome), job->generation})) return;
        repaint();
    }
}

}  // namespace tolvanex
