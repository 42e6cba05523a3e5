#pragma once
// The full-screen viewer's arithmetic: how large the photo is drawn, how far it may be panned,
// which file is shown and which neighbours are loaded ahead. Sizes are in points unless a name
// says pixels. The two buttons sit in the view's bottom corners as a grid cell's do (cell_buttons).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/messages.hpp"
#include "geometry.hpp"

namespace tolvanex {

// The photo's size on screen, in points. `image_pixels` is the image before the user's quarter
// turns; `rotation` is in clockwise quarter turns. Fitted, the photo fills the view on one axis
// (small photos are enlarged too); at 100 %, one image pixel covers one physical pixel.
Vec2 viewer_display_size(Vec2 image_pixels, std::uint8_t rotation, Vec2 view, bool native_zoom,
                         float pixels_per_point);

// `pan` brought back within the distance that lets the photo's edge reach the view's edge; on an
// axis where the photo is no larger than the view, the photo stays centred.
Vec2 clamp_pan(Vec2 pan, Vec2 display, Vec2 view);

// The rectangle of `display` size centred on the view's centre moved by `pan`.
Rect viewer_image_rect(const Rect& view, Vec2 display, Vec2 pan);

// Where a part of the image goes on screen: `part` is a rectangle in the upright image's pixels
// (of `full` pixels), whose whole is drawn turned by `rotation` clockwise quarter turns into `image`.
Rect image_part_rect(const Rect& image, Vec2 full, const Rect& part, std::uint8_t rotation);

// The other way: the rectangle of the upright image's pixels that shows in `screen`.
Rect screen_rect_part(const Rect& image, Vec2 full, const Rect& screen, std::uint8_t rotation);

// The side, in physical pixels, of the centre square decoded first at 100 %: it covers the view
// (of `view` points) whichever way the photo is turned, rounded up to a step of 256.
std::uint32_t centre_request_side(Vec2 view, float pixels_per_point);

struct ViewerFile {
    std::filesystem::path path;
    bool jpeg_instead_of_raw = false;  // the raw file's full image failed; its JPEG sibling is shown
};

// The file to show: at 100 % the raw file when there is one, but its JPEG sibling (else its first
// file) once the raw file's full-resolution image has failed. `native_failed` tells whether a
// file's full-resolution decode has failed.
ViewerFile choose_viewer_file(const PhotoGroup& group, bool native_zoom,
                              const std::function<bool(const std::filesystem::path&)>& native_failed);

// The line over the photo's top-left corner, if any: that the JPEG stands in for a raw file whose
// full image failed; else `full_error`, why the full image is missing at 100 % (unless the file
// has none beyond the picture shown); else `still_reason`, why an animated file shows a still.
std::optional<std::string> viewer_note(const ViewerFile& file, std::optional<std::string_view> full_error,
                                       std::optional<std::string_view> still_reason);

// The listing indices whose images are asked for ahead: the previous photo (the first photo
// itself when the first is shown), the next, and one more in the direction of the last step (the
// one after the next when `forward`, else the one before the previous), in that order, each only
// when listed.
std::vector<std::size_t> neighbour_indices(std::size_t selected, std::size_t count, bool forward);

// The longest side, in physical pixels, at which a photo is decoded for the fitted view: the
// photo (`aspect` as shown, before the user's quarter turns) fitted into `view`, rounded up to a
// step of 256 so that resizing the window by a few pixels keeps the decoded image.
std::uint32_t screen_request_side(float aspect, std::uint8_t rotation, Vec2 view, float pixels_per_point);

}  // namespace tolvanex
