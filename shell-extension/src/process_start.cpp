#include "process_start.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace tolvanex::shell {

namespace {

// One of posix_spawn's records, set up and torn down with its scope.
template <class Record, int (*init)(Record*), int (*destroy)(Record*)>
class SpawnRecord {
public:
    SpawnRecord() : error_(init(&record_)) {}
    ~SpawnRecord() {
        if (error_ == 0) destroy(&record_);
    }
    SpawnRecord(const SpawnRecord&) = delete;
    SpawnRecord& operator=(const SpawnRecord&) = delete;

    int init_error() const { return error_; }
    Record* get() { return &record_; }

private:
    Record record_;
    int error_;
};

using FileActions =
    SpawnRecord<posix_spawn_file_actions_t, posix_spawn_file_actions_init, posix_spawn_file_actions_destroy>;
using Attributes = SpawnRecord<posix_spawnattr_t, posix_spawnattr_init, posix_spawnattr_destroy>;

}  // namespace

int start_program(const std::string& program, const std::string& argument) {
    FileActions actions;
    if (actions.init_error() != 0) return actions.init_error();
    // The host's other descriptors are none of the program's business.
    if (int error = posix_spawn_file_actions_addclosefrom_np(actions.get(), 3); error != 0) return error;

    Attributes attributes;
    if (attributes.init_error() != 0) return attributes.init_error();
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    if (int error = posix_spawnattr_setsigmask(attributes.get(), &none); error != 0) return error;
    if (int error = posix_spawnattr_setsigdefault(attributes.get(), &all); error != 0) return error;
    if (int error = posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        error != 0) {
        return error;
    }

    // posix_spawn reads the array but is declared with non-const elements.
    char* const arguments[] = {const_cast<char*>(program.c_str()), const_cast<char*>(argument.c_str()), nullptr};

    // The program is started by a child that exits at once, so that the program is re-parented and
    // the host is left neither a zombie nor a child it never asked for. The child hands the result
    // of its start back through a pipe; everything it needs is made before the fork.
    int result_pipe[2];
    if (pipe2(result_pipe, O_CLOEXEC) != 0) return errno;
    const pid_t child = fork();
    if (child == 0) {
        close(result_pipe[0]);
        pid_t program_id = 0;
        const int error = posix_spawn(&program_id, program.c_str(), actions.get(), attributes.get(), arguments, environ);
        const bool sent = write(result_pipe[1], &error, sizeof error) == static_cast<ssize_t>(sizeof error);
        _exit(sent ? 0 : 1);
    }
    const int fork_error = errno;
    close(result_pipe[1]);
    if (child < 0) {
        close(result_pipe[0]);
        return fork_error;
    }
    int error = 0;
    ssize_t got = 0;
    do {
        got = read(result_pipe[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    close(result_pipe[0]);
    // The host may reap children itself (a SIGCHLD handler, or SIGCHLD ignored): then this finds none.
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (got != static_cast<ssize_t>(sizeof error)) return ECHILD;  // the child died before it could say
    return error;
}

}  // namespace tolvanex::shell
