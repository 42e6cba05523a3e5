/*
 * Checks the benchmark helpers: the report text, the pass test against limits multiplied by a
 * budget scale, the 95th percentile of frame times, whole-string parsing of that scale, and the
 * repeated grid entries. Most cases start from passing_figures and change one field, so a result
 * can be traced to that field alone.
 */
#include "harness/benchmark_report.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tolvanex {
namespace {

// A figure that was never measured; the report prints it as "inf", and it fails any field that has
// a limit.
constexpr double inf = std::numeric_limits<double>::infinity();

BenchmarkFigures passing_figures() {
    // Every value is under its limit, so benchmark_passes is true at scale 1; the report test
    // shows which line each value lands on, e.g. 35.125 on List construction.
    return BenchmarkFigures{120.5, 80.25, 200, 900, 35.125, 4.5, 16.6, 12, 1};
}

TEST(BenchmarkReport, HasElevenLinesInOrderWithThreeDecimalsAndInfForMissingFigures) {
    BenchmarkFigures figures = passing_figures();
    figures.preload_ms = inf;
    // Truncating would give 1234.567, so the expected 1234.568 shows the report rounds to three
    // decimals.
    figures.first_viewport_ms = 1234.56789;
    EXPECT_EQ(format_benchmark_report(figures),
              "Grid entries: 50000\n"
              "Provisional catalog: 120.500 ms\n"
              "First preview: 80.250 ms\n"
              "First viewport: 1234.568 ms\n"
              "Final metadata: 900.000 ms\n"
              "List construction: 35.125 ms\n"
              "Rendered frame CPU p95: 4.500 ms\n"
              "Frame interval p95: 16.600 ms\n"
              "Preloaded next image: inf ms\n"
              "Animations loaded: 1\n"
              "Cache: runtime\n");
}

TEST(BenchmarkReport, LimitsScaleAndFailOnNaN) {
    EXPECT_TRUE(benchmark_passes(passing_figures(), 1.0));
    struct Case {
        double BenchmarkFigures::*field;
        double value;
        double scale;
        bool passes;
    };
    // The pairs fit a strict limit times the scale: provisional catalog 1000 fails at scale 1
    // while 1999 passes at scale 2, and infinity fails even at scale 1000.
    const Case cases[] = {
        {&BenchmarkFigures::provisional_catalog_ms, 1000, 1, false},
        {&BenchmarkFigures::provisional_catalog_ms, 1999, 2, true},
        {&BenchmarkFigures::provisional_catalog_ms, inf, 1000, false},
        {&BenchmarkFigures::first_preview_ms, 500, 1, false},
        {&BenchmarkFigures::first_preview_ms, 999, 2, true},
        {&BenchmarkFigures::list_construction_ms, 1000, 1, false},
        {&BenchmarkFigures::cpu_p95_ms, 16.7, 1, false},
        {&BenchmarkFigures::cpu_p95_ms, 33, 2, true},
        {&BenchmarkFigures::interval_p95_ms, NAN, 1, false},
        {&BenchmarkFigures::preload_ms, 50, 1, false},
        {&BenchmarkFigures::preload_ms, 99, 2, true},
        // The two gating milestones have no limit.
        {&BenchmarkFigures::first_viewport_ms, 1e9, 1, true},
        {&BenchmarkFigures::final_metadata_ms, inf, 1, true},
    };
    for (const Case& c : cases) {
        BenchmarkFigures figures = passing_figures();
        figures.*c.field = c.value;
        EXPECT_EQ(benchmark_passes(figures, c.scale), c.passes) << c.value << " at scale " << c.scale;
    }
    // A NaN or negative scale fails figures that pass at scale 1.
    EXPECT_FALSE(benchmark_passes(passing_figures(), NAN));
    EXPECT_FALSE(benchmark_passes(passing_figures(), -1));
}

// The values arrive in falling order, so the result depends on sorting: ascending, slot 142 holds
// 142.0, in line with 150 × 0.95 = 142.5 rounded down.
TEST(BenchmarkReport, Percentile95TakesIndexFromLengthAndSortsInTotalOrder) {
    std::vector<double> frames(150);
    for (std::size_t i = 0; i < frames.size(); ++i) frames[i] = static_cast<double>(149 - i);
    EXPECT_EQ(percentile_95(frames), 142.0);
    EXPECT_EQ(percentile_95({}), inf);
    EXPECT_EQ(percentile_95({7}), 7.0);
    // NaN sorts after infinity, so it is the top of the list, not the middle.
    std::vector<double> with_nan(21, 1.0);
    with_nan[3] = NAN;
    // The single NaN sorts into the last slot, 20, beyond the percentile's slot, so the result
    // stays 1.0.
    EXPECT_EQ(percentile_95(with_nan), 1.0);
    with_nan.assign(2, NAN);
    EXPECT_TRUE(std::isnan(percentile_95(with_nan)));
}

TEST(BenchmarkReport, BudgetScaleParsesDecimalTextWhole) {
    struct Case {
        const char* text;
        std::optional<double> scale;
    };
    const Case cases[] = {
        {"2", 2.0},    {"0.5", 0.5},   {"+3", 3.0},      {"-1", -1.0}, {"1e2", 100.0}, {".5", 0.5},
        {"5.", 5.0},   {"0", 0.0},     {"inf", inf},     {"1e999", inf},
        {" 2", std::nullopt}, {"2 ", std::nullopt}, {"", std::nullopt}, {"2x", std::nullopt},
        {"0x10", std::nullopt}, {"+-2", std::nullopt}, {"nan(1)", std::nullopt}, {"two", std::nullopt},
    };
    // NaN never compares equal, so it is checked with isnan below; "nan(1)" is rejected while
    // "NaN" is accepted.
    for (const Case& c : cases) EXPECT_EQ(parse_budget_scale(c.text), c.scale) << '"' << c.text << '"';
    const auto nan = parse_budget_scale("NaN");
    ASSERT_TRUE(nan.has_value());
    EXPECT_TRUE(std::isnan(*nan));
}

TEST(BenchmarkReport, EntriesRepeatTheSourceWithTheirOwnIds) {
    // The ids 7 and 9 are not carried over: each entry gets its own index as id.
    const std::vector<PhotoGroup> source = {
        PhotoGroup{{"/f/a.jpg"}, 7, 1.5f},
        PhotoGroup{{"/f/b.nef", "/f/b.jpg"}, 9, 0.75f},
    };
    const auto entries = build_benchmark_entries(source, 0, benchmark_entry_count);
    ASSERT_EQ(entries.size(), benchmark_entry_count);
    EXPECT_EQ(entries[1].files, source[1].files);
    EXPECT_EQ(entries[1].aspect, 0.75f);
    // 49999 is odd, so this entry repeats the second source group.
    EXPECT_EQ(entries[49999].files, source[1].files);
    for (std::size_t i : {0u, 1u, 2u, 49999u}) EXPECT_EQ(entries[i].id, i);
}

}  // namespace
}  // namespace tolvanex
