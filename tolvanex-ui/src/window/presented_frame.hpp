#pragma once
// Whether a frame must be drawn and shown, or would only show again the picture that is on the
// screen already. The window runs a frame at least every 100 ms to poll replies; most of those
// draw the same picture, and rasterising and swapping it is the whole cost of an idle window.
#include <cstdint>
#include <vector>

struct ImDrawData;

namespace tolvanex {

// What forces a frame onto the screen whatever it draws.
struct FrameCauses {
    bool exposed = false;           // the window system asked for the window's content again
    bool resized = false;           // the framebuffer's size changed
    bool fullscreen_changed = false;
    bool screenshot = false;        // the frame's pixels are read back
    bool textures_changed = false;  // a texture was created, written or deleted: pixels may differ
                                    // under the same names
    bool any() const { return exposed || resized || fullscreen_changed || screenshot || textures_changed; }
};

class PresentedFrame {
public:
    // True when the frame must be rendered and swapped: something in `causes`, no frame shown
    // yet, or draw data that differs from the last shown frame's in its vertices, indices,
    // textures, clip rectangles, callbacks or display size. A frame that must be shown becomes
    // the one remembered.
    bool must_present(const ImDrawData& data, const FrameCauses& causes);

private:
    std::vector<std::uint8_t> shown_;  // the last shown frame's draw data, flattened
    std::vector<std::uint8_t> next_;   // this frame's, kept to reuse its memory
    bool any_shown_ = false;
};

}  // namespace tolvanex
