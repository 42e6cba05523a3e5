#include "textures/texture_manager.hpp"

#include <time.h>

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

#include "common/memory.hpp"

namespace tolvanex {

namespace {

constexpr std::uint64_t large_image_bytes = 8'388'608;  // one such image ends the call; also a call's stripes
// When the frames have asked for the same images this long, the view rests.
constexpr std::chrono::seconds rest_time{2};
// Grid images that no frame asks for but that are kept, the most recently used: while the view
// moves about four screens of thumbnails (the rows just scrolled past; more are read again from
// the disk cache), once it rests about two (the grid that the viewer goes back to among them).
constexpr std::uint64_t kept_in_motion = 67'108'864;
constexpr std::uint64_t kept_at_rest = 33'554'432;

bool grid_image(const ImageKey& key) { return key.use() == ImageUse::tier && key.size() != native_size; }
bool viewer_image(const ImageKey& key) { return !grid_image(key); }
bool any_image(const ImageKey&) { return true; }

// An animation's textures as they are drawn: with only some of its frames up, the first held still.
std::shared_ptr<const AnimatedTexture> animated_texture(const Animation& animation, std::vector<TextureHandle> frames,
                                                        double started) {
    auto uploaded = std::make_shared<AnimatedTexture>();
    const bool whole = frames.size() == animation.frames.size();
    uploaded->frames = std::move(frames);
    uploaded->end_times = whole ? animation.end_times : std::vector<std::uint64_t>{0};
    uploaded->finite = whole ? animation.finite : true;
    uploaded->plays = whole ? animation.plays : 1;
    uploaded->display_size = {static_cast<float>(animation.canvas_width), static_cast<float>(animation.canvas_height)};
    uploaded->started = started;
    return uploaded;
}

std::chrono::nanoseconds since(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point now) {
    // A clock that went back: no time passed.
    return now > start ? std::chrono::duration_cast<std::chrono::nanoseconds>(now - start) : std::chrono::nanoseconds{0};
}

}  // namespace

std::chrono::steady_clock::time_point thread_time() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::steady_clock::time_point(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec)));
}

TextureManager::TextureManager(Receiver<DecodeResult> results, std::shared_ptr<DecodeQueue> queue,
                               TextureBudgets budgets, Clock clock, Clock rest_clock)
    : results_(std::move(results)),
      queue_(std::move(queue)),
      stills_(budgets.stills),
      animations_(budgets.animations),
      clock_(std::move(clock)),
      rest_clock_(std::move(rest_clock)) {}

TextureManager::~TextureManager() {
    if (queue_) close_decode_queue(*queue_);
}

std::optional<ImageRef> TextureManager::lookup_image(const ImageKey& key) {
    if (auto animation = animations_.use(key)) return ImageRef(std::move(*animation));
    if (auto still = stills_.use(key)) return ImageRef(std::move(*still));
    return std::nullopt;
}

std::optional<ImageRef> TextureManager::request_image(const ImageKey& key, std::uint8_t priority) {
    wanted_.insert(key);
    if (auto image = lookup_image(key)) return image;
    if (requested_.contains(key) || errors_.contains(key) || refused_animations_.contains(key)) return std::nullopt;
    queue_decode_job(*queue_, key, priority, generation_);
    requested_.insert(key);
    return std::nullopt;
}

std::optional<ImageRef> TextureManager::request_native_image(const std::filesystem::path& path,
                                                             std::optional<ImageKey> stand_in) {
    return request_viewer_image(ImageKey(path, native_size), std::move(stand_in));
}

std::optional<ImageRef> TextureManager::request_screen_image(const std::filesystem::path& path, std::uint32_t side) {
    return request_viewer_image(screen_key(path, side), std::nullopt);
}

std::optional<ImageRef> TextureManager::request_viewer_image(const ImageKey& sharp, std::optional<ImageKey> stand_in) {
    // A loaded stand-in stays wanted beside the sharp image: it is what the view goes back to, and
    // dropped it would leave a blank and then a soft frame there.
    const bool stand_in_loaded = stand_in && stills_.contains(*stand_in);
    if (stand_in_loaded) wanted_.insert(*stand_in);
    if (auto image = lookup_image(sharp)) {
        wanted_.insert(sharp);
        return image;
    }
    // The thumbnail first: at equal priority it is also decoded first.
    auto thumbnail = request_image(ImageKey(sharp.path(), thumbnail_size), priority_viewer);
    if (auto image = request_image(sharp, priority_viewer)) return image;
    // Only looked up: a stand-in that is not loaded is not worth a decode of its own.
    if (stand_in_loaded) return lookup_image(*stand_in);
    return thumbnail;
}

std::optional<ImageRef> TextureManager::request_centre_image(const std::filesystem::path& path, std::uint32_t side) {
    return request_image(ImageKey(path, side, ImageUse::centre), priority_viewer);
}

std::optional<ImagePlacement> TextureManager::placement(const ImageKey& key) const {
    const auto found = placements_.find(key);
    if (found == placements_.end()) return std::nullopt;
    return found->second;
}

std::optional<PartialImage> TextureManager::partial_image(const ImageKey& key) const {
    const auto upload = std::ranges::find(partial_, key, &PartialUpload::key);
    if (upload == partial_.end()) return std::nullopt;
    const auto* stripes = std::get_if<StillStripes>(&upload->parts);
    if (stripes == nullptr) return std::nullopt;
    PartialImage partial{stripes->texture, {}};
    const std::uint32_t height = stripes->image.height;
    for (std::size_t i = 0; i <= stripes->band && i < stripes->order.size(); ++i) {
        const std::uint32_t first = stripes->order[i] * stripes->band_rows;
        const std::uint32_t rows = i < stripes->band ? std::min(stripes->band_rows, height - first) : stripes->done;
        if (rows > 0) partial.rows.push_back(RowSpan{first, first + rows});
    }
    return partial;
}

std::optional<std::string_view> TextureManager::native_error(const std::filesystem::path& path) const {
    const auto found = errors_.find(ImageKey(path, native_size));
    if (found == errors_.end()) return std::nullopt;
    return found->second;
}

std::optional<std::string_view> TextureManager::animation_error(const ImageKey& key) const {
    const auto found = animation_errors_.find(key);
    if (found == animation_errors_.end() || !stills_.contains(key)) return std::nullopt;
    return found->second;
}

void TextureManager::look_ahead(std::vector<ImageKey> keys) {
    ahead_ = true;
    ahead_kept_ = true;
    tolvanex::look_ahead(*queue_, generation_, std::move(keys));
}

void TextureManager::begin_folder() {
    ++generation_;
    ahead_ = false;
    ahead_kept_ = false;
    last_wanted_.clear();
    stills_.clear();
    animations_.clear();
    requested_.clear();
    wanted_.clear();
    refused_animations_.clear();
    errors_.clear();
    placements_.clear();
    animation_errors_.clear();
    partial_.clear();
    uploads_ = 0;
    animations_loaded_ = 0;
    // Results of the old folder still in the channel are dropped when drained.
    reset_decode_queue(*queue_, generation_);
}

void TextureManager::withdraw_unwanted_requests() {
    withdraw_decode_jobs(*queue_, generation_, wanted_);
    if (ahead_ && !ahead_kept_) {
        tolvanex::look_ahead(*queue_, generation_, {});
        ahead_ = false;
    }
    ahead_kept_ = false;
    std::erase_if(requested_, [&](const ImageKey& key) { return !wanted_.contains(key); });
    // An animation refused for lack of room is barred only while it stays in view: scrolled away
    // and back, it gets a fresh attempt, perhaps beside fewer animations.
    std::erase_if(refused_animations_, [&](const ImageKey& key) { return !wanted_.contains(key); });
    if (wanted_ != last_wanted_) {
        last_wanted_ = wanted_;
        wanted_changed_ = rest_clock_();
        rested_ = false;
    }
}

void TextureManager::rest(TextureSink& sink) {
    stills_.keep_wanted(wanted_, kept_at_rest, grid_image);
    // The viewer asks for the photos next to the one shown; the full images of others are large.
    stills_.keep_wanted(wanted_, 0, viewer_image);
    animations_.keep_wanted(wanted_, 0, any_image);
    sink.release_spares();
    return_free_memory();
    rested_ = true;
}

void TextureManager::upload_decoded_images(TextureSink& sink, double input_time, std::chrono::nanoseconds slice) {
    const auto start = clock_();
    if (!rested_ && rest_clock_() - wanted_changed_ >= rest_time) rest(sink);
    std::uint64_t count = 0;
    // A partial upload whose key was withdrawn (or whose folder was left) is dropped like its
    // result would be, an animation's held first frame with it.
    std::erase_if(partial_, [&](const PartialUpload& upload) {
        if (requested_.contains(upload.key)) return false;
        if (std::holds_alternative<AnimationFrames>(upload.parts)) animations_.erase(upload.key);
        return true;
    });
    stills_.keep_wanted(wanted_, kept_in_motion, grid_image);
    // Frames get at most the moving slice, even while the view rests: the animations in view play
    // then too, and a long frame would show in them. Half of it before the results, so that
    // neither waits for the other.
    const std::chrono::nanoseconds frames_time = std::min(slice, moving_slice);
    PartRoom room{large_image_bytes, start, frames_time / 2};
    write_parts(sink, room, count, input_time);
    for (;;) {
        if (count > 0 && since(start, clock_()) > slice) return;
        auto received = results_.try_recv();
        if (!received) break;
        DecodeResult& result = *received;
        if (result.generation != generation_) continue;
        Next next = Next::go_on;
        const auto pending = requested_.find(result.key);
        if (pending == requested_.end()) {
            // Withdrawn while a worker had it: a grid thumbnail is kept all the same.
            if (auto* image = std::get_if<DecodedImage>(&result.outcome)) next = keep_late_still(result.key, *image, sink);
            if (next == Next::counted) ++count;
            continue;
        }
        requested_.erase(pending);

        if (auto* image = std::get_if<DecodedImage>(&result.outcome)) {
            next = upload_still(result.key, *image, sink);
        } else if (auto* animation = std::get_if<Animation>(&result.outcome)) {
            next = upload_animation(result.key, *animation, sink, room, input_time);
        } else {
            const DecodeFailure& failure = std::get<DecodeFailure>(result.outcome);
            if (failure.full_width != 0 && failure.full_height != 0) {
                placements_.insert_or_assign(result.key, ImagePlacement{failure.full_width, failure.full_height, 0, 0});
            }
            errors_.insert_or_assign(result.key, failure.error);
        }
        if (next == Next::stop) {
            write_parts(sink, room, count, input_time);  // the new large still's first stripe, if room is left
            return;
        }
        if (next == Next::counted) ++count;
    }
    room.time = frames_time;
    write_parts(sink, room, count, input_time);
}

TextureManager::Next TextureManager::upload_still(const ImageKey& key, DecodedImage& image, TextureSink& sink) {
    if (key.size() == native_size && image.reduced) {
        errors_.insert_or_assign(key, std::string(native_unavailable_error));
        return Next::go_on;
    }
    const std::uint64_t bytes = image.pixels.size();
    if (bytes > stills_.budget()) {
        errors_.insert_or_assign(key, std::string(over_budget_error));
        return Next::go_on;
    }
    // Only the viewer's: a few photos' worth, not one for every grid cell. Known from the start of
    // a striped upload on, so that the viewer lays the image out while it goes up.
    if (key.for_viewer() && image.full_width != 0 && image.full_height != 0) {
        placements_.insert_or_assign(key, ImagePlacement{image.full_width, image.full_height, image.left, image.top});
    }
    if (bytes > large_image_bytes) {
        // The stripes are cut by rows, so the rows must be all there.
        if (image.width == 0 || std::uint64_t{image.width} * image.height * 4 != bytes) {
            errors_.insert_or_assign(key, pixel_count_error(image.width, image.height, image.pixels.size()));
            return Next::go_on;
        }
        auto texture = sink.allocate_texture(key.path().native(), image.width, image.height);
        if (!texture) {
            errors_.insert_or_assign(key, std::move(texture.error()));
            return Next::go_on;
        }
        // Pending until the last stripe is in: not asked for again, and dropped when withdrawn.
        requested_.insert(key);
        StillStripes upload{std::move(image), std::move(*texture), 1, {}, 0, 0};
        upload.band_rows = static_cast<std::uint32_t>(std::max<std::uint64_t>(large_image_bytes / (std::uint64_t{upload.image.width} * 4), 1));
        // The middle band, then the bands beside it outwards, below first.
        const std::uint32_t bands = (upload.image.height - 1) / upload.band_rows + 1;
        const std::uint32_t middle = (bands - 1) / 2;
        upload.order.push_back(middle);
        for (std::uint32_t d = 1; upload.order.size() < bands; ++d) {
            if (middle + d < bands) upload.order.push_back(middle + d);
            if (d <= middle) upload.order.push_back(middle - d);
        }
        partial_.push_back(PartialUpload{key, std::move(upload)});
        return Next::stop;
    }
    auto texture = sink.create_texture(key.path().native(), image.width, image.height, image.pixels);
    if (!texture) {
        errors_.insert_or_assign(key, std::move(texture.error()));
        return Next::go_on;
    }
    store_still(key, std::move(*texture), bytes);
    note_animation_error(key, image);
    return stored(bytes);
}

TextureManager::Next TextureManager::keep_late_still(const ImageKey& key, const DecodedImage& image, TextureSink& sink) {
    // Small grid sizes and tiles of the full image only (a pan back finds them), and only into
    // room that no wanted image needs: the full and screen images of a photo left behind are large
    // and seldom shown again.
    const std::uint64_t bytes = image.pixels.size();
    const bool small_kind = (key.use() == ImageUse::tier && key.size() != native_size) || key.use() == ImageUse::tile;
    if (!small_kind || bytes > large_image_bytes ||
        stills_.contains(key) || stills_.used() - stills_.reclaimable(key, wanted_) + bytes > stills_.budget()) {
        return Next::go_on;
    }
    stills_.make_room(bytes, wanted_);  // succeeds after the check
    auto texture = sink.create_texture(key.path().native(), image.width, image.height, image.pixels);
    if (!texture) return Next::go_on;  // asked for again when it is back in view
    stills_.insert(key, std::move(*texture), bytes);
    note_animation_error(key, image);
    return stored(bytes);
}

void TextureManager::write_parts(TextureSink& sink, PartRoom& room, std::uint64_t& count, double input_time) {
    // An upload that waits for more room or time lets the next ones have what is left.
    for (auto next = partial_.begin(); next != partial_.end() && room.bytes > 0;) {
        PartialUpload& upload = *next;
        auto* stripes = std::get_if<StillStripes>(&upload.parts);
        auto* frames = std::get_if<AnimationFrames>(&upload.parts);
        const auto part = stripes ? write_stripe(*stripes, sink, room) : write_frame(upload.key, *frames, sink, room, count == 0);
        if (part == Part::wait) {
            ++next;
            continue;
        }
        ++count;
        if (part == Part::written) continue;

        requested_.erase(upload.key);
        if (!part) {
            errors_.insert_or_assign(upload.key, part.error());
            animations_.erase(upload.key);
        } else if (stripes) {
            store_still(upload.key, std::move(stripes->texture), stripes->image.pixels.size());
            note_animation_error(upload.key, stripes->image);
            ++uploads_;
        } else {
            const std::uint64_t bytes = frames->animation.bytes();
            animations_.insert(upload.key, animated_texture(frames->animation, std::move(frames->textures), input_time), bytes);
            ++uploads_;
            ++animations_loaded_;
        }
        next = partial_.erase(next);
    }
}

std::expected<TextureManager::Part, std::string> TextureManager::write_stripe(StillStripes& upload, TextureSink& sink,
                                                                              PartRoom& room) {
    const DecodedImage& image = upload.image;
    const std::uint64_t row_bytes = std::uint64_t{image.width} * 4;
    const std::uint32_t band_first = upload.order[upload.band] * upload.band_rows;
    const std::uint32_t first = band_first + upload.done;
    const std::uint64_t rows_left = std::min(upload.band_rows, image.height - band_first) - upload.done;
    // A row wider than a whole call's room still goes, alone in its call.
    if (room.bytes < row_bytes && room.bytes < large_image_bytes) return Part::wait;
    const std::uint64_t rows = std::clamp<std::uint64_t>(room.bytes / row_bytes, 1, rows_left);
    const std::uint64_t bytes = rows * row_bytes;
    const std::span<const std::uint8_t> stripe(image.pixels.data() + first * row_bytes, bytes);
    if (auto error = sink.write_rows(*upload.texture, first, stripe)) return std::unexpected(std::move(*error));
    room.bytes -= std::min(room.bytes, bytes);
    upload.done += static_cast<std::uint32_t>(rows);
    if (rows < rows_left) return Part::written;
    upload.done = 0;
    return ++upload.band < upload.order.size() ? Part::written : Part::last;
}

std::expected<TextureManager::Part, std::string> TextureManager::write_frame(const ImageKey& key,
                                                                             AnimationFrames& upload, TextureSink& sink,
                                                                             PartRoom& room, bool first) {
    const std::uint64_t bytes = upload.animation.frames[upload.textures.size()].size();
    // A frame larger than a whole call's room still goes, alone in its call.
    if (room.bytes < bytes && room.bytes < large_image_bytes) return Part::wait;
    // Frames of one animation are alike: the last one tells what the next will take.
    if (!first && since(room.start, clock_()) + upload.frame_time > room.time) return Part::wait;
    if (auto error = make_frame(key, upload, sink)) return std::unexpected(std::move(*error));
    room.bytes -= std::min(room.bytes, bytes);
    return upload.textures.size() < upload.animation.frames.size() ? Part::written : Part::last;
}

std::optional<std::string> TextureManager::make_frame(const ImageKey& key, AnimationFrames& upload, TextureSink& sink) {
    Animation& animation = upload.animation;
    std::vector<std::uint8_t>& pixels = animation.frames[upload.textures.size()];
    const auto before = clock_();
    auto texture = sink.create_texture(key.path().native(), animation.frame_width, animation.frame_height, pixels);
    upload.frame_time = since(before, clock_());
    if (!texture) return std::move(texture.error());
    upload.textures.push_back(std::move(*texture));
    std::vector<std::uint8_t>().swap(pixels);  // on the GPU now
    return std::nullopt;
}

void TextureManager::store_still(const ImageKey& key, TextureHandle texture, std::uint64_t bytes) {
    stills_.erase(key);
    // Stills wanted by the previous frame are kept even when together they pass the budget:
    // evicting one would only have it requested, decoded and uploaded again, for ever.
    stills_.make_room(bytes, wanted_);
    stills_.insert(key, std::move(texture), bytes);
}

TextureManager::Next TextureManager::upload_animation(const ImageKey& key, Animation& animation, TextureSink& sink,
                                                      PartRoom& room, double input_time) {
    const std::uint64_t bytes = animation.bytes();
    const std::uint64_t budget = animations_.budget();
    // Checked before any texture exists: an animation that cannot fit costs no upload.
    const std::uint64_t kept = animations_.used() - animations_.reclaimable(key, wanted_);
    if (bytes > budget || kept + bytes > budget) {
        refused_animations_.insert(key);
        return bytes > large_image_bytes ? Next::stop : Next::go_on;
    }
    // The first frame now, the others over the next calls: its ten thousand tiny frames made in
    // one call would hold the window for seconds.
    const std::uint64_t frame_bytes = animation.frames.front().size();
    AnimationFrames upload{std::move(animation), {}, {}};
    if (auto error = make_frame(key, upload, sink)) {
        errors_.insert_or_assign(key, std::move(*error));
        return Next::go_on;
    }
    room.bytes -= std::min(room.bytes, frame_bytes);
    placements_.insert_or_assign(ImageKey(key.path(), native_size),
                                 ImagePlacement{upload.animation.canvas_width, upload.animation.canvas_height, 0, 0});
    // Held still meanwhile, and holding the animation's room in the store; pending until its
    // last frame is in, so that it is neither asked for again nor kept when withdrawn.
    animations_.erase(key);
    animations_.make_room(bytes, wanted_);  // always succeeds after the check above
    animations_.insert(key, animated_texture(upload.animation, upload.textures, input_time), bytes);
    requested_.insert(key);
    partial_.push_back(PartialUpload{key, std::move(upload)});
    return frame_bytes > large_image_bytes ? Next::stop : Next::counted;
}

void TextureManager::note_animation_error(const ImageKey& key, const DecodedImage& image) {
    if (image.animation_error.empty()) {
        animation_errors_.erase(key);
    } else {
        animation_errors_.insert_or_assign(key, image.animation_error);
    }
}

TextureManager::Next TextureManager::stored(std::uint64_t bytes) {
    ++uploads_;
    return bytes > large_image_bytes ? Next::stop : Next::counted;
}

}  // namespace tolvanex
