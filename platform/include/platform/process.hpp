#pragma once
// Starting helper programs: always with an argument array, never through a shell.
#include <sys/types.h>

#include <expected>
#include <string>
#include <vector>

namespace tolvanex::platform {

struct StartedProcess {
    pid_t pid = -1;
    int output = -1;  // read end of the child's standard output, when it was asked for; else -1
};

// Starts `arguments[0]`, looked up on PATH, with `arguments` as its argument array, this process's
// environment and working folder, the signal mask and dispositions reset, and only standard input,
// output and error passed on. With `capture_output` the child's standard output goes to a pipe whose
// read end (close-on-exec) is returned. With `own_group` the child leads a new process group (whose
// id is its process id), so that it can be ended together with everything it starts. The caller
// reaps the child. Errors are errno values.
std::expected<StartedProcess, int> start_process(const std::vector<std::string>& arguments, bool capture_output,
                                                 bool own_group = false);

// Waits for the child `pid` to end and reaps it; its wait status, or the errno value of waitpid.
std::expected<int, int> reap_process(pid_t pid);

}  // namespace tolvanex::platform
