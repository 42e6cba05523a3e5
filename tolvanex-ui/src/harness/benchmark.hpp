#pragma once
// The benchmark: start-up milestones and frame times on a large grid.
#include <filesystem>

#include "app.hpp"

namespace tolvanex {

BenchmarkState new_benchmark_state(const std::filesystem::path& probe_dir);

// The reply handling's time marks, before a reply is applied.
void record_benchmark_reply(App& app, const EngineReply& reply);

// After the central panel, every frame; nothing without a BenchmarkState or once it finished.
void run_benchmark_step(App& app, WindowContext& context);

}  // namespace tolvanex
