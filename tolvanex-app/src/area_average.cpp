/*
 * Resizes an RGBA image in two separable passes. axis_spans works out, for each output column and
 * row, the first source pixel it covers and the weight of each covered pixel. Every source row is
 * then narrowed to the new width as unrounded floats, and the columns of those rows are combined
 * into the output bytes.
 */
#include "area_average.hpp"

#include <algorithm>
#include <cmath>

namespace tolvanex {

namespace {

// The source pixels that one output pixel covers along an axis, with their weights summing to 1.
struct Span {
    std::uint32_t first = 0;
    std::vector<float> weights;
};

// Output pixel i covers the source interval [i * scale, (i + 1) * scale), and each overlapping
// source pixel is weighted by its share of that interval. From 3 to 2 the scale is 1.5: pixel 0
// takes 2/3 of source 0 and 1/3 of source 1, and pixel 1 takes 1/3 of source 1 and 2/3 of source
// 2.
std::vector<Span> axis_spans(std::uint32_t source, std::uint32_t target) {
    const double scale = static_cast<double>(source) / target;
    std::vector<Span> spans(target);
    for (std::uint32_t i = 0; i < target; ++i) {
        const double start = i * scale;
        const double end = std::min<double>((i + 1) * scale, source);
        const auto first = static_cast<std::uint32_t>(start);
        const auto last = std::min(static_cast<std::uint32_t>(std::ceil(end)), source);  // exclusive
        spans[i].first = first;
        // At least one weight is always kept. When enlarging, an interval often lies inside one
        // source pixel and gets the single weight 1.
        for (std::uint32_t j = first; j < std::max(last, first + 1); ++j) {
            const double covered = std::min<double>(end, j + 1) - std::max<double>(start, j);
            spans[i].weights.push_back(static_cast<float>(std::max(covered, 0.0) / (end - start)));
        }
    }
    return spans;
}

}  // namespace

std::vector<std::uint8_t> resize_area_average(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                              std::uint32_t height, std::uint32_t new_width,
                                              std::uint32_t new_height) {
    const std::vector<Span> columns = axis_spans(width, new_width);
    const std::vector<Span> rows = axis_spans(height, new_height);

    // Rows first, into floats of the new width, then columns of those into bytes.
    std::vector<float> narrowed(std::size_t{new_width} * height * 4);
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* source_row = rgba.data() + std::size_t{y} * width * 4;
        float* target = narrowed.data() + std::size_t{y} * new_width * 4;
        for (const Span& column : columns) {
            float sum[4] = {0, 0, 0, 0};
            const std::uint8_t* source = source_row + std::size_t{column.first} * 4;
            for (const float weight : column.weights) {
                for (int c = 0; c < 4; ++c) sum[c] += weight * source[c];
                source += 4;
            }
            for (int c = 0; c < 4; ++c) *target++ = sum[c];
        }
    }

    std::vector<std::uint8_t> out(std::size_t{new_width} * new_height * 4);
    const std::size_t row_floats = std::size_t{new_width} * 4;
    std::vector<float> sum(row_floats);
    for (std::uint32_t y = 0; y < new_height; ++y) {
        std::fill(sum.begin(), sum.end(), 0.0f);
        const float* source = narrowed.data() + std::size_t{rows[y].first} * row_floats;
        for (const float weight : rows[y].weights) {
            for (std::size_t i = 0; i < row_floats; ++i) sum[i] += weight * source[i];
            source += row_floats;
        }
        std::uint8_t* target = out.data() + y * row_floats;
        for (std::size_t i = 0; i < row_floats; ++i) {
            // Rounding happens only here, once, after the sum is clamped to the byte range.
            target[i] = static_cast<std::uint8_t>(std::clamp(sum[i] + 0.5f, 0.0f, 255.0f));
        }
    }
    return out;
}

}  // namespace tolvanex
