#pragma once
// Starting helper programs: always with an argument array, never through a shell.
#include <signal.h>
#include <sys/types.h>

#include <expected>
#include <string>
#include <vector>

namespace tolvanex::platform {

struct StartedProcess {
    pid_t pid = -1;
    int output = -1;  // read end of the child's standard output, when it was asked for; else -1
};

// The signals that this program blocks or acts on for itself (the close signals, which a thread of
// its own takes): children start with them unblocked and at their default action. Every other
// signal reaches a child as this program inherited it, blocked or not, ignored or not: a SIGHUP
// ignored under nohup stays ignored in the helpers. Set before any thread starts; replaces the last.
void reset_in_children(const sigset_t& changed);

// Starts `arguments[0]`, looked up on PATH, with `arguments` as its argument array, this process's
// environment and working folder, the signal mask and dispositions it inherited (see
// reset_in_children), and only standard input, output and error passed on. With `capture_output`
// the child's standard output goes to a pipe whose read end (close-on-exec) is returned. With
// `own_group` the child leads a new process group (whose id is its process id), so that it can be
// ended together with everything it starts. The caller reaps the child. Errors are errno values.
std::expected<StartedProcess, int> start_process(const std::vector<std::string>& arguments, bool capture_output,
                                                 bool own_group = false);

// Waits for the child `pid` to end and reaps it; its wait status, or the errno value of waitpid.
std::expected<int, int> reap_process(pid_t pid);

}  // namespace tolvanex::platform
