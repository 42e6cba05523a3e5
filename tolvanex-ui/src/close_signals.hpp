#pragma once
// SIGTERM, SIGINT and SIGHUP (a logout, a shutdown, `kill`, a terminal's Ctrl+C, a closed
// terminal) close the window as a close request does: the photo being moved is finished, no other
// is begun, and the settings are saved. Signals within two seconds of the first are part of the
// same close; a later one, while the window still closes, ends the program at once. Either way the
// program ends by the first signal (SIGTERM, when several were already pending together). A signal
// that the starting process ignored stays ignored.
#include <functional>

namespace tolvanex {

// Blocks the close signals in the calling thread, and so in every thread it starts afterwards, and
// starts the thread that takes them. Called first in main, before any other thread exists.
// `end_now` runs before a later signal ends the program (it ends what would outlive it and removes
// what a half-done save left).
void watch_close_signals(std::function<void()> end_now);

// The window's way to be woken when a close signal arrives (from the signal thread); replaces the
// last one. A signal taken before this call is seen at the first frame.
void wake_on_close_signal(std::function<void()> wake);

// The first close signal taken; 0 while there was none.
int close_signal();

// After the window has closed for a signal: the program ends by that same signal, as its sender
// expects. Returns at once when no close signal was taken.
void end_by_close_signal();

}  // namespace tolvanex
