#include "harness/benchmark.hpp"

namespace tolvanex {

BenchmarkState new_benchmark_state(const std::filesystem::path&) { return BenchmarkState{}; }

void record_benchmark_reply(App&, const EngineReply&) {}

void run_benchmark_step(App&, WindowContext&) {}

}  // namespace tolvanex
