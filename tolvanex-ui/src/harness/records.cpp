/*
 * Builds the starting records of the harness modes with their clocks set to the given instant, and
 * converts clock spans to milliseconds.
 */
#include "harness/records.hpp"

#include "harness/result_files.hpp"
#include "harness/session_rules.hpp"

namespace tolvanex {

DiagnosticState new_diagnostic_state(const std::filesystem::path& probe_dir, HarnessInstant now) {
    DiagnosticState state;
    state.probe_dir = probe_dir;
    state.start_time = now;
    // Starting last_step at now makes the first stage wait one full step interval.
    state.last_step = now;
    return state;
}

BenchmarkState new_benchmark_state(const std::filesystem::path& probe_dir, HarnessInstant now) {
    remove_stale_results(probe_dir, {"PASS.txt", "FAIL.txt", "performance.txt"});
    BenchmarkState state;
    state.probe_dir = probe_dir;
    state.start_time = now;
    state.last_frame = now;
    return state;
}

SessionProbe new_session_probe(std::string mode, const std::filesystem::path& probe_dir, const Settings& loaded,
                               HarnessInstant now) {
    const std::string pass_file = session_pass_file(mode);
    // The pass file's name comes from the mode, so only this mode's old verdicts are removed.
    remove_stale_results(probe_dir, {pass_file, "FAIL.txt"});
    return SessionProbe{std::move(mode), probe_dir, loaded.resume, loaded.window, now, false, false};
}

double elapsed_ms(HarnessInstant from, HarnessInstant to) {
    if (to <= from) return 0;
    return std::chrono::duration<double, std::milli>(to - from).count();
}

}  // namespace tolvanex
