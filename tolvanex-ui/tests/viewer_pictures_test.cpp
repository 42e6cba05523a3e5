// What the viewer loads for a view and what it draws of it, without drawing: one row per case,
// from what is loaded before the frame to the decodes asked for, in the order the workers take
// them, and the pictures.
#include "viewer_pictures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "support/texture_harness.hpp"

using namespace tolvanex;
using namespace tolvanex::testing;

namespace {

// The view of a 1240 x 820 window less its padding, at one pixel a point: the screen image is
// asked for at 1280 pixels, the centre square too.
constexpr Vec2 view{1224, 804};

std::string name_of(const ImageKey& key) {
    std::string name = key.path().filename().string();
    switch (key.use()) {
    case ImageUse::screen: return name + " screen " + std::to_string(key.size());
    case ImageUse::centre: return name + " centre " + std::to_string(key.size());
    case ImageUse::tile:
        return name + " tile " + std::to_string(key.tile().column) + "," + std::to_string(key.tile().row);
    case ImageUse::tier: break;
    }
    // Tier keys leave the switch and are told apart by size alone: `native_size` reads " full",
    // `thumbnail_size` reads " thumbnail", and any other size reads " tier".
    return name + (key.size() == native_size ? " full" : key.size() == thumbnail_size ? " thumbnail" : " tier");
}

// Labels a layer as its key, then the part of the full image it covers, by origin and size in
// full-image pixels. For example, a centre square at (2360, 1360) reads "IMG_1.JPG centre 1280 at
// 2360,1360 1280x1280".
std::string name_of(const ViewerLayer& layer) {
    // The cast to long drops any fraction, so a part starting at 2360.7 still prints as 2360 and
    // rows stay exact strings.
    const auto number = [](float v) { return std::to_string(static_cast<long>(v)); };
    std::string name = name_of(layer.key) + " at " + number(layer.part.x0) + "," + number(layer.part.y0) + " " +
                       number(layer.part.width()) + "x" + number(layer.part.height());
    // Only layers that carry row spans get the suffix, each span printed as first-end, as in "rows
    // 1745-2094 2094-2443".
    if (layer.rows) {
        name += " rows";
        for (const RowSpan& span : *layer.rows) name += " " + std::to_string(span.first) + "-" + std::to_string(span.end);
    }
    return name;
}

// A decoded image of `width` x `height` whose full image is `full_width` x `full_height`, at
// (`left`, `top`) in it; without a full size, it is its file's full image.
DecodedImage picture(std::uint32_t width, std::uint32_t height, std::uint32_t full_width = 0,
                     std::uint32_t full_height = 0, std::uint32_t left = 0, std::uint32_t top = 0) {
    // Pixels are four bytes each, all 0x50. The width is widened to size_t before the product is
    // taken. The last constructor argument is true exactly when a full size is given.
    DecodedImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4, 0x50),
                       full_width != 0};
    image.full_width = full_width;
    image.full_height = full_height;
    image.left = left;
    image.top = top;
    return image;
}

// One image placed in the manager before the frame: its key and what its decode gave, whether a
// picture, an animation or a `DecodeFailure`.
struct Loaded {
    ImageKey key;
    DecodeOutcome outcome;
    // When set, the loading loop uploads once and stops, leaving the rest pending. This is how the
    // full 6000 x 4000 row ends up drawn with only two row spans.
    bool only_begun = false;  // a large still: only its first stripe goes up
};

// One case of the table. `what` names it in the trace, and `asked` lists the decode jobs in the
// order the queue hands them out. `layers` holds `pictures.layers` labelled in their stored order.
struct Row {
    const char* what;
    std::vector<fs::path> files;  // of the shown photo
    bool native_zoom;
    std::vector<Loaded> before;  // loaded (or failed) before the frame, in this order
    Vec2 pan;
    // Expected:
    std::vector<std::string> asked;
    // The expected `pictures.full`: {0, 0} where nothing of the photo is known yet, or only the
    // thumbnail's 256 x 171 when that alone is in.
    Vec2 full;
    std::vector<std::string> layers;
    // Both default to empty, so rows without a note or an error may leave them out.
    std::optional<std::string> note = {};
    std::optional<std::string> error = {};
};

// No file is read: every outcome is delivered by the harness, so these paths only name the keys.
const fs::path jpeg = "/p/IMG_1.JPG", raw = "/p/IMG_1.DNG", png = "/p/IMG_1.PNG", gif = "/p/IMG_1.GIF";

// The grid's animation of a GIF whose canvas is `side` pixels square, at the 320 tier.
Animation grid_animation(std::uint32_t side) {
    // The animation's own size is capped at 320 while its canvas keeps `side`. For 1000 the frames
    // are 320 square on a 1000 canvas; for 40 both are 40.
    Animation animation = animation_of(3, std::min(side, 320u), std::min(side, 320u));
    animation.canvas_width = animation.canvas_height = side;
    return animation;
}

// Keys built as the viewer asks for them. Screen and centre use 1280, the request side of this
// view, and tiles use `viewer_tile_side`, so a row's `before` can name what is already in.
ImageKey screen(const fs::path& path) { return screen_key(path, 1280); }
ImageKey centre(const fs::path& path) { return ImageKey(path, 1280, ImageUse::centre); }
ImageKey full(const fs::path& path) { return ImageKey(path, native_size); }
ImageKey thumbnail(const fs::path& path) { return ImageKey(path, thumbnail_size); }
ImageKey tile(const fs::path& path, std::uint32_t column, std::uint32_t row) {
    return tile_key(path, viewer_tile_side, {column, row});
}

// The tiles of a 9000 x 8000 photo around the unpanned view, the nearest to its centre first.
const std::vector<std::string> tiles_at_the_centre = {"IMG_1.JPG tile 4,3", "IMG_1.JPG tile 4,4", "IMG_1.JPG tile 3,3",
                                                      "IMG_1.JPG tile 3,4", "IMG_1.JPG tile 5,3", "IMG_1.JPG tile 5,4"};

// `a` is taken by value, extended and returned, so a list of leading jobs can be prefixed to
// `tiles_at_the_centre` without changing it.
std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

// Each row gets a fresh harness. Its `before` images are loaded in order, the jobs that loading
// queued are drained, and then one frame runs `load_viewer_pictures`. The queue is read
// afterwards, so `asked` holds only what that frame requested.
TEST(ViewerPictures, WhatAViewAsksForAndDraws) {
    // Screen images are 1280 on their long side: 6000 x 4000 scales to 1280 x 853 (853.3 without
    // the fraction), and 9000 x 8000 to 1280 x 1138.
    const DecodedImage jpeg_screen = picture(1280, 853, 6000, 4000);
    const DecodedImage huge_screen = picture(1280, 1138, 9000, 8000);
    const Row rows[] = {
        {"fitted, nothing loaded: the thumbnail, then the screen image",
         {jpeg}, false, {}, {},
         {"IMG_1.JPG thumbnail", "IMG_1.JPG screen 1280"}, {0, 0}, {}},
        {"fitted, the thumbnail in",
         {jpeg}, false, {{thumbnail(jpeg), picture(256, 171)}}, {},
         {"IMG_1.JPG screen 1280"}, {256, 171}, {"IMG_1.JPG thumbnail at 0,0 256x171"}},
        {"100 %, a JPEG: its centre first, over the screen image at the full image's geometry",
         {jpeg}, true, {{screen(jpeg), jpeg_screen}}, {},
         {"IMG_1.JPG centre 1280", "IMG_1.JPG thumbnail", "IMG_1.JPG full"}, {6000, 4000},
         {"IMG_1.JPG screen 1280 at 0,0 6000x4000"}},
        {"100 %, the centre in, the full image going up from its middle band",
         {jpeg}, true,
         {{screen(jpeg), jpeg_screen}, {centre(jpeg), picture(1280, 1280, 6000, 4000, 2360, 1360)},
          {full(jpeg), picture(6000, 4000), true}},
         {},
         {"IMG_1.JPG thumbnail"}, {6000, 4000},
         {"IMG_1.JPG screen 1280 at 0,0 6000x4000", "IMG_1.JPG full at 0,0 6000x4000 rows 1745-2094 2094-2443",
          "IMG_1.JPG centre 1280 at 2360,1360 1280x1280"}},
        {"100 %, a raw file whose full image is its preview: the same",
         {raw}, true, {{screen(raw), jpeg_screen}}, {},
         {"IMG_1.DNG centre 1280", "IMG_1.DNG thumbnail", "IMG_1.DNG full"}, {6000, 4000},
         {"IMG_1.DNG screen 1280 at 0,0 6000x4000"}},
        {"100 %, a raw file beside its JPEG: the raw's centre first, the JPEG's screen image at the JPEG's geometry",
         {raw, jpeg}, true, {{screen(jpeg), jpeg_screen}}, {},
         {"IMG_1.DNG centre 1280", "IMG_1.DNG thumbnail", "IMG_1.DNG full"}, {6000, 4000},
         {"IMG_1.JPG screen 1280 at 0,0 6000x4000"}},
        {"100 %, a raw file beside its JPEG, the raw's centre in: the raw's own geometry",
         {raw, jpeg}, true,
         {{screen(jpeg), jpeg_screen}, {centre(raw), picture(1280, 1280, 6048, 4024, 2384, 1372)}}, {},
         {"IMG_1.DNG thumbnail", "IMG_1.DNG full"}, {6048, 4024},
         {"IMG_1.JPG screen 1280 at 0,0 6048x4024", "IMG_1.DNG centre 1280 at 2384,1372 1280x1280"}},
        {"100 %, the full image in: it alone",
         {jpeg}, true, {{screen(jpeg), jpeg_screen}, {full(jpeg), picture(3000, 2000)}}, {},
         {}, {3000, 2000}, {"IMG_1.JPG full at 0,0 3000x2000"}},
        {"100 %, over the budget: the tiles in and around the view, nearest first",
         {jpeg}, true, {{screen(jpeg), huge_screen}}, {},
         joined({"IMG_1.JPG centre 1280", "IMG_1.JPG thumbnail", "IMG_1.JPG full"}, tiles_at_the_centre), {9000, 8000},
         {"IMG_1.JPG screen 1280 at 0,0 9000x8000"}},
        {"100 %, over the budget, panned 800 points to the right: the tiles there, a loaded one drawn",
         {jpeg}, true,
         {{screen(jpeg), huge_screen}, {full(jpeg), DecodeFailure{std::string(over_budget_error)}},
          {tile(jpeg, 5, 3), picture(1024, 1024, 9000, 8000, 5120, 3072)}},
         {-800, 0},
         {"IMG_1.JPG centre 1280", "IMG_1.JPG thumbnail", "IMG_1.JPG tile 5,4", "IMG_1.JPG tile 4,3",
          "IMG_1.JPG tile 4,4", "IMG_1.JPG tile 6,3", "IMG_1.JPG tile 6,4"},
         {9000, 8000},
         {"IMG_1.JPG screen 1280 at 0,0 9000x8000", "IMG_1.JPG tile 5,3 at 5120,3072 1024x1024"}},
        {"100 %, over the budget as the full image's refusal says, the centre telling the size",
         {jpeg}, true,
         {{thumbnail(jpeg), picture(256, 228)}, {full(jpeg), DecodeFailure{std::string(over_budget_error)}},
          {centre(jpeg), picture(1280, 1280, 9000, 8000, 3860, 3360)}},
         {},
         tiles_at_the_centre, {9000, 8000},
         {"IMG_1.JPG thumbnail at 0,0 9000x8000", "IMG_1.JPG centre 1280 at 3860,3360 1280x1280"}},
        {"100 %, over the budget as the full image's refusal says, the centre still to come: the thumbnail, no note",
         {jpeg}, true,
         {{thumbnail(jpeg), picture(256, 228)}, {full(jpeg), DecodeFailure{std::string(over_budget_error)}}},
         {},
         {"IMG_1.JPG centre 1280"}, {256, 228}, {"IMG_1.JPG thumbnail at 0,0 256x228"}},
        {"100 %, over the budget, the refusal telling the full size, the centre still to come: the thumbnail at the "
         "full image's geometry, no note",
         {jpeg}, true,
         {{thumbnail(jpeg), picture(256, 228)}, {full(jpeg), DecodeFailure{std::string(over_budget_error), 9000, 8000}}},
         {},
         {"IMG_1.JPG centre 1280"}, {9000, 8000}, {"IMG_1.JPG thumbnail at 0,0 9000x8000"}},
        {"100 %, over the budget and no part of it can be decoded: said so",
         {png}, true,
         {{screen(png), huge_screen}, {centre(png), DecodeFailure{"Only a JPEG file's centre is decoded apart"}}}, {},
         {"IMG_1.PNG thumbnail", "IMG_1.PNG full"}, {9000, 8000},
         {"IMG_1.PNG screen 1280 at 0,0 9000x8000"}, std::string(over_budget_error)},
        {"100 %, over the budget and a tile failed: its error said",
         {jpeg}, true,
         {{screen(jpeg), huge_screen}, {tile(jpeg, 3, 3), DecodeFailure{"Corrupt JPEG data"}}}, {},
         {"IMG_1.JPG centre 1280", "IMG_1.JPG thumbnail", "IMG_1.JPG full", "IMG_1.JPG tile 4,3", "IMG_1.JPG tile 4,4",
          "IMG_1.JPG tile 3,4", "IMG_1.JPG tile 5,3", "IMG_1.JPG tile 5,4"},
         {9000, 8000}, {"IMG_1.JPG screen 1280 at 0,0 9000x8000"}, std::string("Corrupt JPEG data")},
        {"100 %, a GIF of 1000 x 1000 shown in the grid: the thumbnail at its canvas's geometry",
         {gif}, true, {{ImageKey(gif, 320), grid_animation(1000)}, {thumbnail(gif), picture(256, 256)}}, {},
         {"IMG_1.GIF centre 1280", "IMG_1.GIF full"}, {1000, 1000}, {"IMG_1.GIF thumbnail at 0,0 1000x1000"}},
        {"100 %, a GIF of 40 x 40 shown in the grid: its thumbnail, enlarged, drawn as small",
         {gif}, true, {{ImageKey(gif, 320), grid_animation(40)}, {thumbnail(gif), picture(256, 256)}}, {},
         {"IMG_1.GIF centre 1280", "IMG_1.GIF full"}, {40, 40}, {"IMG_1.GIF thumbnail at 0,0 40x40"}},
        {"100 %, nothing to draw and the full image failed: its error",
         {jpeg}, true, {{full(jpeg), DecodeFailure{"Not a JPEG file"}}}, {},
         {"IMG_1.JPG centre 1280", "IMG_1.JPG thumbnail"}, {0, 0}, {}, {}, std::string("Not a JPEG file")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Harness h;
        for (const Loaded& loaded : row.before) {
            // Each image is requested inside a frame before its outcome is delivered, so the
            // delivery answers a request the manager holds.
            h.frame([&] { h.manager.request_image(loaded.key, priority_viewer); });
            h.deliver(loaded.key, loaded.outcome);
            h.upload();
            while (!loaded.only_begun && h.manager.uploads_pending()) h.upload();
        }
        // Without this drain, the requests made while loading `before` would show up in `asked` as
        // though the viewer had made them.
        h.drain_jobs();
        PhotoGroup photo;
        photo.files = row.files;
        photo.id = 1;
        const std::vector<PhotoGroup> photos = {photo};
        const std::vector<std::uint8_t> rotations = {0};
        // One photo, selected at index 0 with no rotation, laid out at one pixel per point and
        // moved by the row's pan.
        const ViewerScene scene{photos, rotations, 0, row.native_zoom, true, view, 1.0f, row.pan};
        ViewerPictures pictures;
        h.frame([&] { pictures = load_viewer_pictures(h.manager, scene); });

        std::vector<std::string> asked;
        // A marker job with the current generation is queued after the frame. Reading stops once
        // it comes out, so `asked` lists the jobs handed out ahead of it, in that order.
        queue_decode_job(*h.queue, ImageKey("/end-of-jobs", 1), 0, h.manager.generation());
        while (const auto job = next_decode_job(*h.queue)) {
            if (job->key.path() == "/end-of-jobs") break;
            asked.push_back(name_of(job->key));
        }
        EXPECT_EQ(asked, row.asked);
        // `pictures.full` is the geometry the layers are placed in, not necessarily the size of
        // any loaded image, as the GIF rows show with a 256 thumbnail laid out at 40 x 40.
        EXPECT_EQ(pictures.full, row.full);
        std::vector<std::string> layers;
        for (const ViewerLayer& layer : pictures.layers) layers.push_back(name_of(layer));
        EXPECT_EQ(layers, row.layers);
        // Note and error are compared as optionals, so a row expecting none fails if the viewer
        // produces any text.
        EXPECT_EQ(pictures.note, row.note);
        EXPECT_EQ(pictures.error, row.error);
    }
}
