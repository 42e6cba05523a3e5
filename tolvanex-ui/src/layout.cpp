/*
 * Builds and queries the justified photo grid. build_grid_layout packs photos into rows greedily
 * by aspect ratio, choosing the break nearest the target height. It records each photo's rect and
 * each row's index range in listing order. nearest_in_adjacent_row and visible_rows bisect those
 * rows and need them to match the rects. choose_scroll_target decides which offset a frame forces,
 * from the pending resume point, the selection and the benchmark.
 */
#include "layout.hpp"

#include <algorithm>
#include <cmath>

#include "common/paths.hpp"
#include "engine/open_folder.hpp"

namespace tolvanex {

namespace {

constexpr float gap = 6.0f;

// Width over aspect sum of a row of `count` photos: the height at which they fill the width.
float row_height(float width, std::size_t count, float aspect_sum) {
    // Needs count of at least 1. The width left after the gaps is clamped to 1 point, so for
    // example width 1000 with three photos of aspect sum 4.5 gives (1000 - 12) / 4.5 = 219.6.
    return std::max(width - gap * static_cast<float>(count - 1), 1.0f) / aspect_sum;
}

// The resume point's photo in the listing. It is held for many frames, so the place where it was
// last found is looked at first rather than searching the listing in every frame.
std::optional<std::size_t> find_resume(const Resume& resume, const fs::path& folder, const std::vector<PhotoGroup>& photos) {
    // Quick path: if the stored index is in range, the folder matches and that group holds the
    // photo, use it; otherwise search the whole listing through resume_index.
    if (resume.index < photos.size() && paths_equal(resume.folder, folder)) {
        const std::vector<fs::path>& files = photos[resume.index].files;
        if (std::ranges::any_of(files, [&](const fs::path& file) { return paths_equal(file, resume.photo); })) {
            return static_cast<std::size_t>(resume.index);
        }
    }
    return resume_index(resume, folder, photos);
}

// Where the view's top lies when it shows `fraction` of the photo's row scrolled away.
float resume_offset(const Rect& rect, float fraction) {
    // The fraction is clamped, so for a row from y 200 to 400, a fraction of 0.25 gives 250.
    return rect.y0 + std::clamp(fraction, 0.0f, 1.0f) * (rect.y1 - rect.y0);
}

}  // namespace

void build_grid_layout(GridLayout& layout, const std::vector<PhotoGroup>& photos,
                       const std::vector<std::uint8_t>& rotations, float width, float target_height) {
    // fmax, so that a target that is not a number becomes 1 instead of passing through.
    const float target = std::fmax(target_height, 1.0f);
    layout.width = width;
    layout.target_height = target;
    // A fresh build clears the dirty mark and counts itself, so holders of an earlier build can
    // tell it is stale.
    layout.dirty = false;
    ++layout.builds;
    layout.rects.clear();
    layout.rows.clear();
    layout.total_height = 0;

    // Photos beyond the rotations list get no rect.
    const std::size_t n = std::min(photos.size(), rotations.size());
    std::vector<float> aspects(n);
    for (std::size_t i = 0; i < n; ++i) {
        float a = photos[i].aspect;
        // An odd number of quarter turns swaps width and height, so an aspect of 1.5 becomes
        // 0.667.
        if (rotations[i] % 2 == 1) a = 1.0f / a;
        // An aspect that is zero, negative, infinite or not a number is laid out as 1.5.
        aspects[i] = std::isfinite(a) && a > 0 ? a : 1.5f;
    }
    layout.rects.reserve(n);

    std::size_t start = 0;
    while (start < n) {
        float sum = 0;
        std::size_t end = start;
        // Adds photos while the row height with them stays above the target. When the next photo
        // would bring it to the target or below, it is taken only if that lands nearer the target.
        // For width 1000, target 200 and aspects 1.5: three photos give 219.6, and a fourth would
        // give 163.7, which is 36.3 away against 19.6, so the row ends at three.
        while (true) {
            const float gaps = gap * static_cast<float>(end - start);
            if (end > start && gaps >= width) break;  // its gap alone would fill the width
            const float with_sum = sum + aspects[end];
            const float with = std::max(width - gaps, 1.0f) / with_sum;
            if (with > target) {
                sum = with_sum;
                // Out of photos: the row ends still taller than the target, and the last-row cap
                // below handles it.
                if (++end == n) break;
                continue;
            }
            // The first photo of a row is always taken, even one so wide that it alone falls below
            // the target.
            if (end > start) {
                const float without = (width - gap * static_cast<float>(end - start - 1)) / sum;
                if (std::abs(with - target) > std::abs(without - target)) break;  // starts the next row
            }
            sum = with_sum;
            ++end;
            break;
        }

        float h = row_height(width, end - start, sum);
        // A short last row keeps at most the target height and is left-aligned rather than filling
        // the width.
        if (end == n) h = std::min(h, target);  // the last row is never stretched
        float x = 0;
        for (std::size_t k = start; k < end; ++k) {
            const float w = aspects[k] * h;
            layout.rects.push_back(Rect{x, layout.total_height, x + w, layout.total_height + h});
            x += w + gap;
        }
        layout.rows.emplace_back(start, end);
        layout.total_height += h + gap;
        start = end;
    }
    // Drops the gap after the last row; an empty listing gives 0.
    layout.total_height = std::max(layout.total_height - gap, 0.0f);
}

std::size_t nearest_in_adjacent_row(const GridLayout& layout, std::size_t index, bool down) {
    // An index without a rect, or a layout awaiting a rebuild, leaves the selection where it is.
    if (index >= layout.rects.size() || layout.dirty) return index;
    const auto& rows = layout.rows;
    // Rows are in index order, so the first row whose end exceeds `index` is the row that holds
    // it.
    const auto current = std::partition_point(rows.begin(), rows.end(),
                                              [&](const auto& row) { return row.second <= index; });
    if (current == rows.end()) return index;
    const auto row = static_cast<std::size_t>(current - rows.begin());
    std::size_t target;
    if (down) {
        if (row + 1 >= rows.size()) return index;
        target = row + 1;
    } else {
        // Going up from the first row searches that row itself, which in effect returns the
        // photo's own index, its centre being at distance 0.
        target = row == 0 ? 0 : row - 1;
    }
    const auto [begin, end] = rows[target];
    if (begin >= end) return index;
    if (end == begin + 1) return begin;

    const Rect& from = layout.rects[index];
    const float centre = (from.x0 + from.x1) / 2;
    std::size_t best = begin;
    float best_distance = std::abs((layout.rects[begin].x0 + layout.rects[begin].x1) / 2 - centre);
    for (std::size_t k = begin + 1; k < end; ++k) {
        const float distance = std::abs((layout.rects[k].x0 + layout.rects[k].x1) / 2 - centre);
        // A strict comparison, so on equal distances the leftmost photo wins.
        if (distance < best_distance) {
            best = k;
            best_distance = distance;
        }
    }
    return best;
}

VisibleRows visible_rows(const GridLayout& layout, float top, float bottom) {
    const auto& rows = layout.rows;
    // Every photo in a row shares its top and bottom, so the row's first rect serves; each row
    // holds at least one photo.
    const auto row_top = [&](const auto& row) { return layout.rects[row.first].y0; };
    const auto row_bottom = [&](const auto& row) { return layout.rects[row.first].y1; };
    // first is the first row whose bottom reaches `top`, and end is the first row whose top lies
    // below `bottom`, so rows touching either edge count as visible.
    const auto first = std::partition_point(rows.begin(), rows.end(), [&](const auto& row) { return row_bottom(row) < top; });
    const auto end = std::partition_point(rows.begin(), rows.end(), [&](const auto& row) { return row_top(row) <= bottom; });
    const auto first_index = static_cast<std::size_t>(first - rows.begin());
    // Keeps end at least first when top lies below bottom.
    return {first_index, std::max(first_index, static_cast<std::size_t>(end - rows.begin()))};
}

ScrollDecision choose_scroll_target(const GridLayout& layout, const fs::path& folder,
                                    const std::vector<PhotoGroup>& photos, const ScrollInputs& in) {
    ScrollDecision out;
    out.selected = in.selected;
    out.resume_on_open = in.resume_on_open;

    std::optional<std::size_t> index;
    if (in.pending_resume != nullptr) {
        // While a command is in flight the resume point is held without being looked up.
        if (in.busy) {
            out.resume_held = true;
        } else {
            index = find_resume(*in.pending_resume, folder, photos);
            // A resume point not found in this listing is let go.
            out.resume_held = index.has_value();
        }
    }
    if (index) {
        out.selected = *index;
        // When the layout has no rect for the index yet, the selection still moves but no offset
        // is forced.
        if (*index < layout.rects.size()) out.target = resume_offset(layout.rects[*index], in.pending_resume->fraction);
        out.resume_on_open = false;
    } else if (in.resume_on_open && !in.busy) {
        out.target = 0.0f;
        out.resume_on_open = false;
    }
    // A selected photo without a rect scrolls to the top.
    if (in.scroll_to_selected) {
        out.target = out.selected < layout.rects.size() ? layout.rects[out.selected].y0 : 0.0f;
    }
    if (in.benchmark_offset) out.target = *in.benchmark_offset;
    return out;
}

}  // namespace tolvanex
