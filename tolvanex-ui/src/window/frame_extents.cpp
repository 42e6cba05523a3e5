#include "window/frame_extents.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <X11/Xatom.h>

namespace tolvanex {

FrameExtents FrameExtentsReader::read() {
    if (glfwGetWindowMonitor(window_) != nullptr) return {};
    Display* display = glfwGetX11Display();
    if (display == nullptr) return last_;
    if (property_ == None) property_ = XInternAtom(display, "_NET_FRAME_EXTENTS", True);
    if (property_ == None) return last_;
    const Atom property = property_;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, glfwGetX11Window(window_), property, 0, 4, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) != Success) {
        return last_;
    }
    if (data != nullptr && format == 32 && count == 4) {
        // Format 32 arrives as longs, whatever their width.
        const auto* values = reinterpret_cast<const long*>(data);
        const auto bounded = [](long value) { return value >= 0 && value < 10'000 ? static_cast<int>(value) : 0; };
        last_ = {bounded(values[0]), bounded(values[2]), bounded(values[1]), bounded(values[3])};
    }
    if (data != nullptr) XFree(data);
    return last_;
}

}  // namespace tolvanex
