#include "folder_picker.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <utility>

#include "app.hpp"
#include "common/threads.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"

namespace tolvanex {

namespace {

// The dialog process that is open now, if any. The picker thread reaps it only under the lock and
// only after it has ended, so the exit path never signals a process id that was already reused.
struct OpenDialog {
    std::mutex mutex;
    pid_t pid = -1;
    bool ending = false;  // the program is on its way out: no further dialog
};

OpenDialog open_dialog;

// Everything the child writes on its standard output, up to end of file.
std::expected<std::string, int> read_all(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            text.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0) {
            return text;
        } else if (errno != EINTR) {
            return std::unexpected(errno);
        }
    }
}

// Waits until `pid` has ended, without reaping it.
void wait_for_end(pid_t pid) {
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
}

}  // namespace

void start_folder_picker(std::optional<Receiver<PickerOutcome>>& folder_picker) {
    if (folder_picker) return;
    auto [sender, receiver] = unbounded_channel<PickerOutcome>();
    folder_picker.emplace(std::move(receiver));
    spawn_detached([sender = std::move(sender)]() mutable { folder_picker_thread(std::move(sender)); });
}

void start_folder_picker(App& app) { start_folder_picker(app.folder_picker); }

void folder_picker_thread(Sender<PickerOutcome> sender) {
    // A failed send means the App is gone; the outcome has nobody to go to.
    (void)sender.try_send(pick_folder());
}

PickerOutcome pick_folder() {
    platform::StartedProcess dialog;
    {
        std::lock_guard lock(open_dialog.mutex);
        if (open_dialog.ending) return PickerCancelled{};
        auto started = platform::start_process({"zenity", "--file-selection", "--directory"}, true);
        if (!started) return PickerFailed{platform::os_error_text(started.error())};
        dialog = *started;
        open_dialog.pid = dialog.pid;
    }

    const auto output = read_all(dialog.output);
    close(dialog.output);
    wait_for_end(dialog.pid);

    int status = 0;
    {
        std::lock_guard lock(open_dialog.mutex);
        // Reaped by end_folder_picker: the program is closing and the outcome is lost anyway.
        if (open_dialog.pid != dialog.pid) return PickerCancelled{};
        open_dialog.pid = -1;
        const auto reaped = platform::reap_process(dialog.pid);
        if (!reaped) return PickerFailed{platform::os_error_text(reaped.error())};
        status = *reaped;
    }

    if (!output) return PickerFailed{platform::os_error_text(output.error())};
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return PickerCancelled{};
    std::string path = *output;
    if (!path.empty() && path.back() == '\n') path.pop_back();
    return PickedFolder{std::move(path)};
}

void end_folder_picker() {
    std::lock_guard lock(open_dialog.mutex);
    open_dialog.ending = true;
    if (open_dialog.pid < 0) return;
    // The dialog holds nothing worth a graceful end; a kill cannot be ignored.
    kill(open_dialog.pid, SIGKILL);
    (void)platform::reap_process(open_dialog.pid);
    open_dialog.pid = -1;
}

}  // namespace tolvanex
