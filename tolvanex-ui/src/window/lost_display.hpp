#pragma once
// The X server going away under the program (an Xwayland restart, a closed remote session):
// Xlib's own handler ends the process at once, without a word and without the settings. X11
// stays inside lost_display.cpp.
#include <functional>

struct _XDisplay;

namespace tolvanex {

// While it lives: a broken connection to the X server runs `save` on the thread that found it,
// then ends the program with a message on standard error and exit code 1.
class LostDisplayHandler {
public:
    explicit LostDisplayHandler(std::function<void()> save);
    ~LostDisplayHandler();
    LostDisplayHandler(const LostDisplayHandler&) = delete;
    LostDisplayHandler& operator=(const LostDisplayHandler&) = delete;

private:
    int (*previous_)(_XDisplay*) = nullptr;  // the handler installed before this one
};

}  // namespace tolvanex
