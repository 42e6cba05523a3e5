#pragma once
// The benchmark: start-up milestones and frame times on a 50,000-entry grid, written with the
// report of harness/benchmark_report.hpp.
#include "app.hpp"

namespace tolvanex {

// The reply handling's time marks, before a reply is applied.
void record_benchmark_reply(App& app, const EngineReply& reply);

// After the central panel, every frame; nothing without a BenchmarkState or once it finished.
void run_benchmark_step(App& app, WindowContext& context);

}  // namespace tolvanex
