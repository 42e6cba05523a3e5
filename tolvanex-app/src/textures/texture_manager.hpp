#pragma once
// The UI thread's store of images ready to draw and its only door to the decode workers: image
// requests by key and priority, the per-frame books of what is wanted and pending, decode errors,
// and the upload of decode results into textures within a time slice and two memory budgets.
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/channel.hpp"
#include "textures/animated_texture.hpp"
#include "textures/decode_queue.hpp"
#include "textures/decode_result.hpp"
#include "textures/image_key.hpp"
#include "textures/texture_sink.hpp"
#include "textures/texture_store.hpp"

namespace tolvanex {

// A still texture or a shared animation; holding it keeps its textures alive.
using ImageRef = std::variant<TextureHandle, std::shared_ptr<const AnimatedTexture>>;

struct TextureBudgets {
    std::uint64_t stills = largest_still_bytes;  // also the largest still accepted
    std::uint64_t animations = 201'326'592;
};

// Rows [first, end) of an image.
struct RowSpan {
    std::uint32_t first = 0;
    std::uint32_t end = 0;
    bool operator==(const RowSpan&) const = default;
};

// A large still on its way to the GPU: its texture and the rows of it already there, in the order
// they went up, which the viewer may draw meanwhile.
struct PartialImage {
    TextureHandle texture;
    std::vector<RowSpan> rows;
};

// Where a still of the viewer lies in its file's whole upright image, in pixels.
struct ImagePlacement {
    std::uint32_t full_width = 0;
    std::uint32_t full_height = 0;
    std::uint32_t left = 0;
    std::uint32_t top = 0;
};

// Error texts stored per key.
inline constexpr std::string_view native_unavailable_error = "Native resolution unavailable";

// The CPU time that the calling thread has used, on the steady clock's scale.
std::chrono::steady_clock::time_point thread_time();

class TextureManager {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // `clock` times the upload slice: the UI thread's own time, so that a thread that other work
    // on the machine holds back still gets its slice; `rest_clock` tells how long the view has
    // rested. Tests pass their own.
    TextureManager(Receiver<DecodeResult> results, std::shared_ptr<DecodeQueue> queue, TextureBudgets budgets = {},
                   Clock clock = thread_time, Clock rest_clock = std::chrono::steady_clock::now);
    // Closes the queue first and lets go of the result receiver last, so that a worker blocked
    // on a full result channel fails its send and ends.
    ~TextureManager();
    TextureManager(TextureManager&&) = default;
    TextureManager& operator=(TextureManager&&) = delete;

    // A ready image, animations first. Renews its use; marks nothing wanted, queues nothing.
    std::optional<ImageRef> lookup_image(const ImageKey& key);
    // Marks `key` wanted in this frame and returns it when ready; otherwise queues it at
    // `priority` unless it is pending, failed or a refused animation. A pending key keeps the
    // priority of its first request.
    std::optional<ImageRef> request_image(const ImageKey& key, std::uint8_t priority);
    // The viewer's request at 100 %: the native image when ready (then nothing else is asked
    // for), else the thumbnail and then the native image are requested at viewer priority, and
    // `stand_in` (an image decoded for the screen) is returned when it is loaded, else the
    // thumbnail when it is ready. A loaded stand-in stays wanted even when the native image is
    // shown: back to fit it is drawn at once.
    std::optional<ImageRef> request_native_image(const std::filesystem::path& path,
                                                 std::optional<ImageKey> stand_in = std::nullopt);
    // The viewer's request in fit mode: the same for the image decoded for the screen at a longest
    // side of `side`, with the thumbnail standing in.
    std::optional<ImageRef> request_screen_image(const std::filesystem::path& path, std::uint32_t side);
    // The 100 % view's first picture: the centre square of `side` pixels of the file's full image,
    // requested at viewer priority; when ready, `placement` tells where it goes.
    std::optional<ImageRef> request_centre_image(const std::filesystem::path& path, std::uint32_t side);
    // Where the viewer's still of `key` lies in its file's whole image, once it was taken for
    // upload (and the decoder knew); also for a screen image, whose whole image is its file's
    // full size. Under the full image's key of an animated file, its canvas, once any of its
    // animations was taken: what the 100 % view lays out before its own animation is in; of a
    // full image refused for the budget, its size, where the refusal tells it.
    std::optional<ImagePlacement> placement(const ImageKey& key) const;
    // The still of `key` while it goes up in stripes: what of it is on the GPU so far.
    std::optional<PartialImage> partial_image(const ImageKey& key) const;
    // The error recorded for the file's native image.
    std::optional<std::string_view> native_error(const std::filesystem::path& path) const;
    // Why the loaded still of `key`, an animated file's, does not play: its animation's error.
    std::optional<std::string_view> animation_error(const ImageKey& key) const;
    // The grid marks a size tier it found through `lookup_image` as drawn, the viewer a
    // neighbour's full image it keeps.
    void mark_wanted(const ImageKey& key) { wanted_.insert(key); }

    // Grid thumbnails to make ahead into the disk cache, nearest first, while nothing is asked for;
    // they replace the last ones. They stay while every frame keeps them (`keep_look_ahead`): the
    // withdrawal of a frame that did not, the viewer's, ends them.
    void look_ahead(std::vector<ImageKey> keys);
    void keep_look_ahead() { ahead_kept_ = true; }
    // A look-ahead was given and every frame since kept it (it may have nothing left).
    bool looking_ahead() const { return ahead_; }

    // A new folder: a new generation, every image, request, error and count dropped, the queue
    // reset to the new generation.
    void begin_folder();
    // Before the grid or the viewer asks for this frame's images.
    void clear_wanted() { wanted_.clear(); }
    // After the grid or the viewer: every request this frame did not make is withdrawn and
    // forgotten as pending, and an animation refused for its budget is asked for afresh. A
    // withdrawn grid still that a worker finishes anyway is still taken (see upload).
    void withdraw_unwanted_requests();

    // The time a frame gives the uploads: enough to keep a moving view smooth, more while the
    // view rests, when a long frame is seen by nobody and the pictures come sooner.
    static constexpr std::chrono::nanoseconds moving_slice{2'999'999};
    static constexpr std::chrono::nanoseconds resting_slice{12'000'000};

    // Once per frame: takes waiting results into textures until the call has taken `slice` of the
    // thread's time (after at least one upload) or one image of more than 8 MiB was taken. First
    // it lets go of the grid's stills that the last frame did not ask for beyond the 64 MiB used
    // last; and once the frames have asked for the same images for 2 s, of the grid's beyond
    // 32 MiB, of every other still and every animation they do not ask for, of the sink's spares
    // and of the heap's free memory. Images that would hold a frame too long go up in parts over
    // several calls, the oldest first, before and (with the time left) after the results: a still
    // of more than 8 MiB is copied into a texture made first, in stripes of at most 8 MiB a call,
    // bands of rows from its middle band outwards, so that no frame waits long on one copy and the
    // middle of what the viewer shows lands first; an animation gets its first frame when it is
    // taken, drawn still meanwhile, and its other frames in play order, each only while the call
    // has time for one more like the last within the moving slice (half of it before the
    // results), all of them within 8 MiB a call. A key stays requested until its last part is in;
    // a still is ready only then (`partial_image` meanwhile), an animation plays from then on.
    // `input_time` is the frame's input time in seconds, the start of animations.
    void upload_decoded_images(TextureSink& sink, double input_time, std::chrono::nanoseconds slice = moving_slice);

    // A large still or an animation is on its way up, and the next call writes its next part.
    bool uploads_pending() const { return !partial_.empty(); }
    const std::map<ImageKey, std::string>& errors() const { return errors_; }
    const std::set<ImageKey>& wanted() const { return wanted_; }
    const std::set<ImageKey>& requested() const { return requested_; }
    std::uint64_t generation() const { return generation_; }
    std::uint64_t uploads() const { return uploads_; }
    std::uint64_t animations_loaded() const { return animations_loaded_; }
    std::uint64_t stills_used() const { return stills_.used(); }
    std::uint64_t stills_budget() const { return stills_.budget(); }
    std::uint64_t animations_used() const { return animations_.used(); }

private:
    enum class Next { go_on, counted, stop };

    // A large still on its way to the GPU, a stripe a frame: bands of rows, each about what a
    // call writes, in `order`; `done` rows of the band `order[band]` are in.
    struct StillStripes {
        DecodedImage image;
        TextureHandle texture;
        std::uint32_t band_rows = 1;
        std::vector<std::uint32_t> order;
        std::size_t band = 0;
        std::uint32_t done = 0;
    };
    // An animation on its way to the GPU, frames in play order; the pixels of each frame go
    // once it is up. `frame_time` is what making the last one took.
    struct AnimationFrames {
        Animation animation;
        std::vector<TextureHandle> textures;
        std::chrono::nanoseconds frame_time{0};
    };
    struct PartialUpload {
        ImageKey key;
        std::variant<StillStripes, AnimationFrames> parts;
    };
    enum class Part { written, last, wait };
    // What a call may still give the parts: its bytes, and until when they may take its time.
    struct PartRoom {
        std::uint64_t bytes = 0;
        std::chrono::steady_clock::time_point start;
        std::chrono::nanoseconds time{0};
    };

    std::optional<ImageRef> request_viewer_image(const ImageKey& sharp, std::optional<ImageKey> stand_in);
    Next upload_still(const ImageKey& key, DecodedImage& image, TextureSink& sink);
    // A still whose request was withdrawn after a worker took it: taken when it is a grid size or
    // a tile and fits without evicting a wanted image, since its decode is already paid for.
    Next keep_late_still(const ImageKey& key, const DecodedImage& image, TextureSink& sink);
    // Writes parts of the partial uploads, the oldest first, within `room`, counting each in `count`.
    void write_parts(TextureSink& sink, PartRoom& room, std::uint64_t& count, double input_time);
    // A still's next stripe: whole rows within the room's bytes (a row wider than a call's room
    // goes alone), never across a band's end.
    std::expected<Part, std::string> write_stripe(StillStripes& upload, TextureSink& sink, PartRoom& room);
    // An animation's next frame, when the room has its bytes and, after the call's first upload,
    // time for one more frame like the last.
    std::expected<Part, std::string> write_frame(const ImageKey& key, AnimationFrames& upload, TextureSink& sink,
                                                 PartRoom& room, bool first);
    // Makes the animation's next frame into a texture and lets go of its pixels.
    std::optional<std::string> make_frame(const ImageKey& key, AnimationFrames& upload, TextureSink& sink);
    void store_still(const ImageKey& key, TextureHandle texture, std::uint64_t bytes);
    void note_animation_error(const ImageKey& key, const DecodedImage& image);
    Next upload_animation(const ImageKey& key, Animation& animation, TextureSink& sink, PartRoom& room,
                          double input_time);
    Next stored(std::uint64_t bytes);
    void rest(TextureSink& sink);

    // Declared first so that it is released last.
    Receiver<DecodeResult> results_;
    std::shared_ptr<DecodeQueue> queue_;
    TextureStore<TextureHandle> stills_;
    TextureStore<std::shared_ptr<const AnimatedTexture>> animations_;
    std::deque<PartialUpload> partial_;
    std::set<ImageKey> requested_;
    std::set<ImageKey> wanted_;
    std::set<ImageKey> refused_animations_;
    std::map<ImageKey, std::string> errors_;
    std::map<ImageKey, ImagePlacement> placements_;
    std::map<ImageKey, std::string> animation_errors_;
    std::uint64_t generation_ = 0;
    std::uint64_t uploads_ = 0;
    std::uint64_t animations_loaded_ = 0;
    std::set<ImageKey> last_wanted_;  // what the frames asked for since `wanted_changed_`
    std::chrono::steady_clock::time_point wanted_changed_{};
    bool rested_ = true;  // nothing was asked for since the last rest
    bool ahead_ = false;       // the queue holds a look-ahead of this manager
    bool ahead_kept_ = false;  // this frame kept it
    Clock clock_;
    Clock rest_clock_;
};

}  // namespace tolvanex
