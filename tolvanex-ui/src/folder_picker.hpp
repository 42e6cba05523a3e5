#pragma once
// The folder dialog: the system's folder chooser (zenity) on a thread of its own, so that the window
// keeps drawing while it is open. At most one dialog exists; its one outcome comes back on a channel
// that the frame body polls.
#include <optional>

#include "common/channel.hpp"
#include "picker_outcome.hpp"

namespace tolvanex {

struct App;

// Starts a picker thread unless `folder_picker` already holds the receiver of a pending one (then
// nothing happens: no second dialog, no message).
void start_folder_picker(std::optional<Receiver<PickerOutcome>>& folder_picker);
// The same for the App's pending picker (`folder_picker`): the action "open", the top bar's and the
// empty state's buttons.
void start_folder_picker(App& app);

// The picker thread's body: runs the dialog and sends its outcome (dropped when the UI is gone).
void folder_picker_thread(Sender<PickerOutcome> sender);

// Runs the dialog on the calling thread, in a process group of its own, and ends once the dialog
// has. Exit status 0 is a choice (the printed path without its line end; a NUL in it is a failure),
// 1 a cancel, any other end a failure with its code; so is output beyond 64 KiB, and a dialog that
// cannot be started (a missing zenity is named).
PickerOutcome pick_folder();

// Ends a dialog that is still open with everything it started and reaps it, and lets no later
// dialog start. Called on the way out of the program, which does not wait for the picker thread,
// and by a second close signal, which ends the program at once.
void end_folder_picker();

}  // namespace tolvanex
