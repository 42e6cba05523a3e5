#pragma once
// What the viewer loads for the view of a frame, apart from drawing it. Fitted: the photo decoded
// for the screen, the thumbnail meanwhile. At 100 %: the full image; until it is in, the centre
// square of the full image over the screen image (or the thumbnail) drawn at the full image's
// geometry. A full image larger than the stills budget is never loaded whole: the tiles of it in
// and around the view are, as the view moves. Ahead: the neighbours' images.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/messages.hpp"
#include "geometry.hpp"
#include "textures/texture_manager.hpp"
#include "viewer_geometry.hpp"

namespace tolvanex {

// The side of the tiles of an image too large to be loaded whole, in pixels.
inline constexpr std::uint32_t viewer_tile_side = 1024;
// How far around the view tiles are loaded too, in the image's pixels: a pan finds them ready.
inline constexpr float viewer_tile_margin = 256;

struct ViewerScene {
    std::span<const PhotoGroup> photos;
    std::span<const std::uint8_t> rotations;  // one per photo; a photo past its end is not turned
    std::size_t selected = 0;                 // below the number of photos
    bool native_zoom = false;
    bool stepping_forward = true;
    Vec2 view;  // points
    float pixels_per_point = 1;
    Vec2 pan;  // as the frame found it
};

// One picture to draw, the image of `key`: the rectangle `part` of the upright full image that it
// covers, in that image's pixels. `rows`, for an image still going up in stripes, lists the only
// rows of its texture that are on the GPU yet.
struct ViewerLayer {
    ImageKey key;
    ImageRef image;
    Rect part;
    std::optional<std::vector<RowSpan>> rows;
};

struct ViewerPictures {
    ViewerFile file;
    Vec2 full;                        // the upright full image's size in pixels, as the view lays it out
    std::vector<ViewerLayer> layers;  // bottom first; none: nothing to draw yet
    std::optional<std::string> error;  // nothing to draw, and the image failed: why
    std::optional<std::string> note;   // the 100 % view stays soft: why
    bool sharp = false;                // at 100 %, every picture the view needs is in
};

// Asks for the selected photo's pictures (at viewer priority, the first needed first) and returns
// what to draw of them.
ViewerPictures load_viewer_pictures(TextureManager& textures, const ViewerScene& scene);

// Asks for the neighbours' images ahead: fitted, their screen images; at 100 %, their full images
// once the shown photo is `sharp`, and until then only a loaded one is kept.
void load_viewer_neighbours(TextureManager& textures, const ViewerScene& scene, bool sharp);

}  // namespace tolvanex
