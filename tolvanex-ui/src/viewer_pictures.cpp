#include "viewer_pictures.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>

#include "engine/catalog.hpp"
#include "paint_image.hpp"

namespace tolvanex {

namespace {

std::uint8_t turns_of(const ViewerScene& scene, std::size_t index) {
    return index < scene.rotations.size() ? scene.rotations[index] : 0;
}

Vec2 size_of(const ImageRef& image) {
    const DisplaySize size = image_size(image);
    return {size.width, size.height};
}

Vec2 size_of(const Texture& texture) {
    return {static_cast<float>(texture.width()), static_cast<float>(texture.height())};
}

Rect whole(Vec2 full) { return Rect{0, 0, full.x, full.y}; }

// Where an image of `size` pixels lies in the full image by its record.
Rect placed_part(const ImagePlacement& placement, Vec2 size) {
    const auto left = static_cast<float>(placement.left), top = static_cast<float>(placement.top);
    return Rect{left, top, left + size.x, top + size.y};
}

std::optional<std::string> error_of(const TextureManager& textures, const ImageKey& key) {
    const auto found = textures.errors().find(key);
    if (found == textures.errors().end()) return std::nullopt;
    return found->second;
}

// The still of `key` over `part`: whole when it is loaded, else the rows of it that are up.
void add_still(ViewerPictures& pictures, const TextureManager& textures, const ImageKey& key,
               const std::optional<ImageRef>& loaded, const Rect& part) {
    if (loaded) {
        pictures.layers.push_back(ViewerLayer{key, *loaded, part, std::nullopt});
        return;
    }
    if (auto partial = textures.partial_image(key); partial && !partial->rows.empty()) {
        pictures.layers.push_back(ViewerLayer{key, partial->texture, part, std::move(partial->rows)});
    }
}

// The first of `keys` that is loaded, with its image: what a request for the sharp image gave
// meanwhile.
std::optional<std::pair<ImageKey, ImageRef>> first_loaded(TextureManager& textures, std::initializer_list<ImageKey> keys) {
    for (const ImageKey& key : keys) {
        if (auto image = textures.lookup_image(key)) return std::pair{key, std::move(*image)};
    }
    return std::nullopt;
}

void fitted_pictures(ViewerPictures& pictures, TextureManager& textures, std::uint32_t screen) {
    const std::filesystem::path& path = pictures.file.path;
    const ImageKey sharp = screen_key(path, screen);
    textures.request_screen_image(path, screen);
    // The screen image, else the thumbnail meanwhile, under what is up of the screen image.
    const auto image = first_loaded(textures, {sharp, ImageKey(path, thumbnail_size)});
    const std::optional<PartialImage> partial = textures.partial_image(sharp);
    if (partial) {
        pictures.full = size_of(*partial->texture);
    } else if (image) {
        pictures.full = size_of(image->second);
    } else {
        pictures.error = error_of(textures, sharp);
        return;
    }
    if (image) pictures.layers.push_back(ViewerLayer{image->first, image->second, whole(pictures.full), std::nullopt});
    add_still(pictures, textures, sharp, std::nullopt, whole(pictures.full));
}

// The tiles of the full image in and around the part of it on screen, the nearest to the view's
// centre first.
std::vector<TilePlace> tiles_in_view(const ViewerScene& scene, Vec2 full, std::uint8_t rotation) {
    const Vec2 display = viewer_display_size(full, rotation, scene.view, true, scene.pixels_per_point);
    const Rect view{0, 0, scene.view.x, scene.view.y};
    const Rect placed = viewer_image_rect(view, display, clamp_pan(scene.pan, display, scene.view));
    const Rect seen = screen_rect_part(placed, full, view, rotation);
    const float side = viewer_tile_side;
    const auto first = [&](float from) { return static_cast<std::uint32_t>(std::fmax(from - viewer_tile_margin, 0.0f) / side); };
    const auto end = [&](float to, float limit) {
        return static_cast<std::uint32_t>(std::ceil(std::fmin(to + viewer_tile_margin, limit) / side));
    };
    std::vector<TilePlace> tiles;
    for (std::uint32_t row = first(seen.y0); row < end(seen.y1, full.y); ++row) {
        for (std::uint32_t column = first(seen.x0); column < end(seen.x1, full.x); ++column) tiles.push_back({column, row});
    }
    const float cx = (seen.x0 + seen.x1) / 2.0f, cy = (seen.y0 + seen.y1) / 2.0f;
    const auto distance = [&](TilePlace tile) {
        const float dx = (static_cast<float>(tile.column) + 0.5f) * side - cx;
        const float dy = (static_cast<float>(tile.row) + 0.5f) * side - cy;
        return dx * dx + dy * dy;
    };
    std::ranges::stable_sort(tiles, {}, distance);
    return tiles;
}

// The tiles of an image too large to be loaded whole; sharp once all of them are in.
void tile_pictures(ViewerPictures& pictures, TextureManager& textures, const ViewerScene& scene, std::uint8_t rotation) {
    bool all_in = true;
    for (const TilePlace place : tiles_in_view(scene, pictures.full, rotation)) {
        const ImageKey key = tile_key(pictures.file.path, viewer_tile_side, place);
        const std::optional<ImageRef> tile = textures.request_image(key, priority_viewer);
        all_in = all_in && tile.has_value();
        const float x = static_cast<float>(place.column * viewer_tile_side);
        const float y = static_cast<float>(place.row * viewer_tile_side);
        const Rect part{x, y, std::fmin(x + viewer_tile_side, pictures.full.x), std::fmin(y + viewer_tile_side, pictures.full.y)};
        add_still(pictures, textures, key, tile, part);
        if (!pictures.note) pictures.note = error_of(textures, key);
    }
    pictures.sharp = all_in;
}

void native_pictures(ViewerPictures& pictures, TextureManager& textures, const ViewerScene& scene,
                     const ImageKey& fitted, std::uint8_t rotation) {
    const std::filesystem::path& path = pictures.file.path;
    const ImageKey full_key(path, native_size);
    if (textures.lookup_image(full_key)) {
        // The stand-in stays wanted beside it: back to fit, it is drawn at once.
        const std::optional<ImageRef> image = textures.request_native_image(path, fitted);
        pictures.full = size_of(*image);
        pictures.layers.push_back(ViewerLayer{full_key, *image, whole(pictures.full), std::nullopt});
        pictures.sharp = true;
        return;
    }
    const ImageKey centre_key(path, centre_request_side(scene.view, scene.pixels_per_point), ImageUse::centre);
    const std::optional<ImageRef> centre = textures.request_centre_image(path, centre_key.size());
    // The full image's size: where the centre lies in it, else what the screen image was decoded
    // from, which for a raw file beside its JPEG is the JPEG's, the same photo.
    const std::optional<ImagePlacement> centre_place = textures.placement(centre_key);
    const std::optional<ImagePlacement> still_image = centre_place ? centre_place : textures.placement(fitted);
    // Else an animated file's canvas, which any of its animations tells: a GIF has no centre of
    // its own, and its full image is no still that the stills budget bounds.
    const std::optional<ImagePlacement> whole_image = still_image ? still_image : textures.placement(full_key);
    const std::optional<std::string_view> native_error = textures.native_error(path);
    const bool over_budget =
        (native_error && *native_error == over_budget_error) ||
        (still_image && std::uint64_t{still_image->full_width} * still_image->full_height * 4 > textures.stills_budget());
    // The thumbnail and the full image are asked for; an image over the budget is refused from
    // its headers. Meanwhile the screen image stands in, else the thumbnail.
    textures.request_native_image(path, fitted);
    const auto stand_in = first_loaded(textures, {fitted, ImageKey(path, thumbnail_size)});
    const std::optional<PartialImage> partial_full = textures.partial_image(full_key);
    const std::optional<PartialImage> partial_centre = textures.partial_image(centre_key);
    const bool centre_failed = textures.errors().contains(centre_key);
    // Over the budget, the tiles come, once the centre has told the full image's size.
    const bool parts_to_come = over_budget && !centre_failed;
    const bool tiles = parts_to_come && still_image;

    if (whole_image) {
        pictures.full = {static_cast<float>(whole_image->full_width), static_cast<float>(whole_image->full_height)};
    } else if (stand_in) {
        pictures.full = size_of(stand_in->second);
    } else if (partial_full) {
        pictures.full = size_of(*partial_full->texture);
    }
    if (stand_in) pictures.layers.push_back(ViewerLayer{stand_in->first, stand_in->second, whole(pictures.full), std::nullopt});
    add_still(pictures, textures, full_key, std::nullopt, whole(pictures.full));
    // A centre always knows its place: it is taken for upload with it.
    if (centre_place) {
        const Vec2 size = centre ? size_of(*centre) : partial_centre ? size_of(*partial_centre->texture) : Vec2{};
        add_still(pictures, textures, centre_key, centre, placed_part(*centre_place, size));
    }
    if (tiles) {
        tile_pictures(pictures, textures, scene, rotation);
    } else if (over_budget) {
        if (!parts_to_come) pictures.note = std::string(over_budget_error);
    } else if (native_error) {
        pictures.note = std::string(*native_error);
    }
    if (pictures.layers.empty()) {
        // Nothing drawn to note it over: the error, if any, is the text in the view.
        pictures.note.reset();
        if (!parts_to_come && native_error) pictures.error = std::string(*native_error);
    }
}

}  // namespace

ViewerPictures load_viewer_pictures(TextureManager& textures, const ViewerScene& scene) {
    const PhotoGroup& photo = scene.photos[scene.selected];
    const std::uint8_t rotation = turns_of(scene, scene.selected);
    ViewerPictures pictures;
    pictures.file = choose_viewer_file(photo, scene.native_zoom, [&](const std::filesystem::path& path) {
        return textures.native_error(path).has_value();
    });
    const std::uint32_t screen = screen_request_side(photo.aspect, rotation, scene.view, scene.pixels_per_point);
    if (!scene.native_zoom) {
        fitted_pictures(pictures, textures, screen);
    } else {
        // The stand-in is the image fit mode decoded: of a raw file's JPEG, where it has one.
        native_pictures(pictures, textures, scene, screen_key(primary_file(photo, false), screen), rotation);
    }
    return pictures;
}

void load_viewer_neighbours(TextureManager& textures, const ViewerScene& scene, bool sharp) {
    for (const std::size_t index : neighbour_indices(scene.selected, scene.photos.size(), scene.stepping_forward)) {
        const PhotoGroup& neighbour = scene.photos[index];
        const std::filesystem::path& path = primary_file(neighbour, scene.native_zoom);
        if (!scene.native_zoom) {
            textures.request_screen_image(
                path, screen_request_side(neighbour.aspect, turns_of(scene, index), scene.view, scene.pixels_per_point));
            continue;
        }
        // Loaded ahead once the shown photo is sharp: until then the cores are its own. A
        // neighbour's loaded full image is kept meanwhile.
        const ImageKey ahead(path, native_size);
        if (sharp) {
            textures.request_native_image(path);
        } else if (textures.lookup_image(ahead)) {
            textures.mark_wanted(ahead);
        }
    }
}

}  // namespace tolvanex
