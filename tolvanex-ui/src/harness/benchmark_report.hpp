#pragma once
// The benchmark's arithmetic and its report, apart from the window that drives it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/messages.hpp"

namespace tolvanex {

inline constexpr std::size_t benchmark_entry_count = 50000;

// Every figure of the report, in milliseconds; a missing one is positive infinity.
struct BenchmarkFigures {
    double provisional_catalog_ms;
    double first_preview_ms;
    double first_viewport_ms;
    double final_metadata_ms;
    double list_construction_ms;
    double cpu_p95_ms;
    double interval_p95_ms;
    double preload_ms;
    std::uint64_t animations_loaded;
};

// The report written to performance.txt and to the verdict file.
std::string format_benchmark_report(const BenchmarkFigures& figures);

// True when every limit holds at budget scale `scale`; a NaN anywhere fails.
bool benchmark_passes(const BenchmarkFigures& figures, double scale);

// The element at index floor(n * 95 / 100) of the values sorted in IEEE-754 total order;
// infinity when there is none.
double percentile_95(std::vector<double> values);

// The text as a decimal float (sign, digits, fraction, exponent, inf, NaN), untrimmed; none when
// it does not parse whole.
std::optional<double> parse_budget_scale(std::string_view text);

// TOLVANEX_BUDGET_SCALE as parsed, else 1.0.
double budget_scale_from_environment();

// Entries [begin, end): each a copy of the files and aspect of source entry (i mod size), with
// id i. `source` must not be empty.
std::vector<PhotoGroup> build_benchmark_entries(const std::vector<PhotoGroup>& source, std::size_t begin,
                                                std::size_t end);

}  // namespace tolvanex
