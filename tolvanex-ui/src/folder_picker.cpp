#include "folder_picker.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "app.hpp"
#include "common/text_format.hpp"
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

// More than a path could ever be: what a dialog prints beyond it is not read.
constexpr std::size_t max_dialog_output = 64 * 1024;

constexpr std::string_view too_much_output = "The folder dialog returned more than 64 KiB";
constexpr std::string_view invalid_path = "The folder dialog returned an invalid path";
constexpr std::string_view no_zenity = "The folder dialog needs zenity, which was not found";

// The dialog with everything it started, also when it moved itself into another process group
// (then only its own id reaches it). Never a process that was reaped already: the caller holds it.
void kill_dialog(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
}

bool has_ended(pid_t pid) {
    siginfo_t info{};
    info.si_pid = 0;
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
        if (errno != EINTR) return true;  // nothing left to wait for
    }
    return info.si_pid == pid;
}

// Waits until `pid` has ended, without reaping it.
void wait_for_end(pid_t pid) {
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
}

struct DialogOutput {
    std::string text;
    bool too_long = false;
    int error = 0;  // errno of a failed read
};

// What the dialog prints, until the dialog itself has ended (not until end of file: what it
// started may hold the pipe open for longer) or until it has printed more than the limit.
DialogOutput read_until_end(int fd, pid_t pid) {
    DialogOutput out;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    char buffer[4096];
    bool open = true;
    for (;;) {
        const bool ended = !open || has_ended(pid);
        // Whatever is in the pipe now; after the end that is all there will be.
        while (open) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got > 0) {
                out.text.append(buffer, static_cast<std::size_t>(got));
                if (out.text.size() > max_dialog_output) {
                    out.too_long = true;
                    return out;
                }
            } else if (got == 0) {
                open = false;
            } else if (errno == EAGAIN) {
                break;
            } else if (errno != EINTR) {
                out.error = errno;
                return out;
            }
        }
        if (ended) return out;
        if (!open) {
            wait_for_end(pid);
            return out;
        }
        pollfd ready{fd, POLLIN, 0};
        (void)::poll(&ready, 1, 50);
    }
}

// The outcome of a dialog that has ended with `status` after printing `out`.
PickerOutcome dialog_outcome(const DialogOutput& out, int status) {
    if (out.too_long) return PickerFailed{std::string(too_much_output)};
    if (out.error != 0) return PickerFailed{platform::os_error_text(out.error)};
    if (WIFSIGNALED(status)) return PickerFailed{format_text("The folder dialog failed (signal {})", WTERMSIG(status))};
    // zenity ends with 1 when the user cancels; anything else but 0 is its own failure.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 1) return PickerCancelled{};
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return PickerFailed{format_text("The folder dialog failed (exit {})", WEXITSTATUS(status))};
    }
    std::string path = out.text;
    if (!path.empty() && path.back() == '\n') path.pop_back();
    if (path.find('\0') != std::string::npos) return PickerFailed{std::string(invalid_path)};
    return PickedFolder{std::move(path)};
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
        auto started = platform::start_process({"zenity", "--file-selection", "--directory"}, true, true);
        if (!started && started.error() == ENOENT) return PickerFailed{std::string(no_zenity)};
        if (!started) return PickerFailed{platform::os_error_text(started.error())};
        dialog = *started;
        open_dialog.pid = dialog.pid;
    }

    const DialogOutput output = read_until_end(dialog.output, dialog.pid);
    close(dialog.output);

    int status = 0;
    {
        std::lock_guard lock(open_dialog.mutex);
        // Reaped by end_folder_picker: the program is closing and the outcome is lost anyway.
        if (open_dialog.pid != dialog.pid) return PickerCancelled{};
        // The dialog has ended, or printed too much: what it started goes with it. Its group id
        // stays its own until it is reaped below.
        kill_dialog(dialog.pid);
        open_dialog.pid = -1;
        const auto reaped = platform::reap_process(dialog.pid);
        if (!reaped) return PickerFailed{platform::os_error_text(reaped.error())};
        status = *reaped;
    }
    return dialog_outcome(output, status);
}

void end_folder_picker() {
    std::lock_guard lock(open_dialog.mutex);
    open_dialog.ending = true;
    if (open_dialog.pid < 0) return;
    // The dialog holds nothing worth a graceful end; a kill cannot be ignored. The whole group:
    // a scripted dialog's children would outlive the program.
    kill_dialog(open_dialog.pid);
    (void)platform::reap_process(open_dialog.pid);
    open_dialog.pid = -1;
}

}  // namespace tolvanex
