/*
 * Times one call in milliseconds on the steady clock, unaffected by wall-clock changes; median
 * sorts its own copy of the values and averages the middle pair when the count is even.
 */
#pragma once
// Wall-clock timing for the benchmark programs.
#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace bench {

inline double milliseconds(const std::function<void()>& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    // With {3, 1, 4, 2}, the sorted values are 1, 2, 3, 4 and n = 4, so the median is (2 + 3) / 2
    // = 2.5.
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace bench
