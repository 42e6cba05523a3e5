/*
 * Turns the benchmark's figures into its text report and pass verdict, and supplies the arithmetic
 * its driver needs: a 95th percentile in a total float order, the budget scale read from
 * TOLVANEX_BUDGET_SCALE, and the 50,000-entry list built by repeating the loaded photos.
 */
#include "harness/benchmark_report.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tolvanex {

namespace {

// Three decimals, "inf" and "NaN" as the report has always spelled them.
std::string three_decimals(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%.3f", value);
    return buffer;
}

// Total order of IEEE-754: -NaN < -inf < ... < -0 < +0 < ... < inf < NaN.
std::int64_t total_order_key(double value) {
    const auto bits = std::bit_cast<std::int64_t>(value);
    // For a negative double, XOR with INT64_MAX flips every bit but the sign, so a larger
    // magnitude gives a smaller key and signed integer order matches the float order; non-negative
    // values keep their bits unchanged.
    return bits < 0 ? bits ^ INT64_MAX : bits;
}

}  // namespace

std::string format_benchmark_report(const BenchmarkFigures& f) {
    // The entry count in this line is fixed text, not read from benchmark_entry_count.
    std::string text = "Grid entries: 50000\n";
    const auto line = [&](std::string_view label, double value) {
        text += label;
        text += ": ";
        text += three_decimals(value);
        text += " ms\n";
    };
    line("Provisional catalog", f.provisional_catalog_ms);
    line("First preview", f.first_preview_ms);
    line("First viewport", f.first_viewport_ms);
    line("Final metadata", f.final_metadata_ms);
    line("List construction", f.list_construction_ms);
    line("Rendered frame CPU p95", f.cpu_p95_ms);
    line("Frame interval p95", f.interval_p95_ms);
    line("Preloaded next image", f.preload_ms);
    text += "Animations loaded: " + std::to_string(f.animations_loaded) + "\n";
    text += "Cache: runtime\n";
    return text;
}

// Only six figures are checked; first viewport and final metadata appear in the report alone. A
// scale of 2.0 doubles each limit, so for example the CPU p95 must then stay under 33.4 ms.
bool benchmark_passes(const BenchmarkFigures& f, double scale) {
    // Written as "below" comparisons, so that a NaN on either side fails.
    return f.provisional_catalog_ms < 1000 * scale && f.first_preview_ms < 500 * scale &&
           f.list_construction_ms < 1000 * scale && f.cpu_p95_ms < 16.7 * scale &&
           f.interval_p95_ms < 16.7 * scale && f.preload_ms < 50 * scale;
}

double percentile_95(std::vector<double> values) {
    std::sort(values.begin(), values.end(),
              [](double a, double b) { return total_order_key(a) < total_order_key(b); });
    // With the driver's 150 interval samples, index 142 is taken. An empty list gives index 0,
    // which is out of range, so the result is infinity.
    const std::size_t index = values.size() * 95 / 100;
    return index < values.size() ? values[index] : INFINITY;
}

std::optional<double> parse_budget_scale(std::string_view text) {
    // from_chars takes no leading '+'; a decimal literal may have one.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        // After one '+' is dropped, a second sign is refused, so "+-5" does not parse as -5.
        if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    // "nan(...)" is a C spelling, not a decimal one.
    if (text.find('(') != std::string_view::npos) return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    const bool whole = end == text.data() + text.size();
    // from_chars leaves value untouched when out of range, so it is set here from the text:
    // "1e400" gives infinity, "-1e400" negative infinity, and "1e-400", with a minus right after
    // the exponent mark, zero.
    if (error == std::errc::result_out_of_range && whole) {
        // Out of range still names a number: its overflow is infinity, its underflow zero.
        const bool negative = text.front() == '-';
        const auto e = text.find_first_of("eE");
        const bool tiny = e != std::string_view::npos && e + 1 < text.size() && text[e + 1] == '-';
        value = tiny ? (negative ? -0.0 : 0.0) : (negative ? -INFINITY : INFINITY);
        return value;
    }
    // Partial parses such as "2x" and anything from_chars rejects give none.
    if (error != std::errc() || !whole) return std::nullopt;
    return value;
}

double budget_scale_from_environment() {
    const char* text = std::getenv("TOLVANEX_BUDGET_SCALE");
    if (text == nullptr) return 1.0;
    // A value that does not parse falls back to 1.0, the same as an unset variable.
    return parse_budget_scale(text).value_or(1.0);
}

std::vector<PhotoGroup> build_benchmark_entries(const std::vector<PhotoGroup>& source, std::size_t begin,
                                                std::size_t end) {
    std::vector<PhotoGroup> entries;
    // The check keeps end - begin from wrapping around when end does not exceed begin.
    entries.reserve(end > begin ? end - begin : 0);
    for (std::size_t i = begin; i < end; ++i) {
        // For example, three source entries and the range [0, 5) give copies of entries 0, 1, 2,
        // 0, 1 with ids 0 to 4.
        const PhotoGroup& from = source[i % source.size()];
        entries.push_back(PhotoGroup{from.files, static_cast<PhotoId>(i), from.aspect});
    }
    return entries;
}

}  // namespace tolvanex
