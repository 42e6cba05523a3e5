#include "window/lost_display.hpp"

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace tolvanex {

namespace {

// The save of the handler that lives; only the UI thread talks to the X server.
std::function<void()>* current_save = nullptr;

// Xlib ends the process when this returns; it does not return.
int end_without_display(Display*) {
    if (current_save != nullptr && *current_save) (*current_save)();
    std::fputs("Tolvanex lost its connection to the display (the X server ended or closed it) and ends; "
               "its settings are saved.\n",
               stderr);
    std::fflush(stderr);
    std::_Exit(1);
}

}  // namespace

LostDisplayHandler::LostDisplayHandler(std::function<void()> save) {
    current_save = new std::function<void()>(std::move(save));
    previous_ = XSetIOErrorHandler(end_without_display);
}

LostDisplayHandler::~LostDisplayHandler() {
    XSetIOErrorHandler(previous_);
    delete std::exchange(current_save, nullptr);
}

}  // namespace tolvanex
