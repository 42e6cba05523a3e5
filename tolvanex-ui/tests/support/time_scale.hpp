#pragma once
// How long a test may wait on this machine. Every limit a test waits on is written as it holds on a
// quiet machine of four cores or more and multiplied by one factor, TOLVANEX_TEST_TIME_SCALE:
// ./test.sh sets it from the load and the core count when it starts (scripts/time-scale.sh), and
// CTest's own timeout and the end-to-end scripts take the same factor. Unset, it is 1.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <source_location>
#include <string>
#include <string_view>
#include <thread>

namespace tolvanex::testing {

inline double time_scale() {
    static const double scale = [] {
        const char* text = std::getenv("TOLVANEX_TEST_TIME_SCALE");
        if (text == nullptr || *text == '\0') return 1.0;
        char* end = nullptr;
        const double value = std::strtod(text, &end);
        if (end == text || *end != '\0' || !(value > 0) || value > 1000) {
            std::fprintf(stderr, "TOLVANEX_TEST_TIME_SCALE=%s is not a factor above 0: the limits stay as they are\n", text);
            return 1.0;
        }
        return value;
    }();
    return scale;
}

// `limit` on this machine.
inline std::chrono::steady_clock::duration scaled(std::chrono::steady_clock::duration limit) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit * time_scale());
}

// "12.0 s (4.0 s at time scale 3)": how long a scaled wait lasted, for a failure's message.
inline std::string limit_text(std::chrono::steady_clock::duration limit) {
    const auto in_seconds = [](std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); };
    char text[96];
    std::snprintf(text, sizeof text, "%.1f s (%.1f s at time scale %g)", in_seconds(scaled(limit)), in_seconds(limit),
                  time_scale());
    return text;
}

// A time in which nothing can be seen to happen: the program taking a hover before a click, or
// a wrong move that must not come. Longer on a slow machine, like every limit.
inline void pause_for(std::chrono::steady_clock::duration span) { std::this_thread::sleep_for(scaled(span)); }

// Polls `done` every `poll` until it holds or `limit` (scaled) has passed. When it did not hold,
// the result and the test's output say what was waited for and how long.
template <class Done>
::testing::AssertionResult poll_until(std::chrono::steady_clock::duration limit, std::string_view what,
                                      std::chrono::steady_clock::duration poll, Done&& done) {
    const auto deadline = std::chrono::steady_clock::now() + scaled(limit);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return ::testing::AssertionSuccess();
        std::this_thread::sleep_for(poll);
    }
    if (done()) return ::testing::AssertionSuccess();
    const std::string message = "waited " + limit_text(limit) + " for " + std::string(what) + ": it did not hold";
    std::fprintf(stderr, "%s\n", message.c_str());
    return ::testing::AssertionFailure() << message;
}

// "the condition at keys_end_to_end_test.cpp:208", for a wait that names no condition.
inline std::string condition_at(const std::source_location& where) {
    const std::string_view file = where.file_name();
    return "the condition at " + std::string(file.substr(file.find_last_of('/') + 1)) + ":" + std::to_string(where.line());
}

}  // namespace tolvanex::testing
