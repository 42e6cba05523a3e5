/*
 * Starts helper programs with posix_spawnp and waits for them. start_process builds file actions
 * that optionally route the child's standard output into a pipe and close every descriptor above
 * 2. It then sets attributes that give the child the signal mask the program inherited, with
 * default handling for the signals the program changed. reset_in_children records that set of
 * changed signals under a mutex, and each start_process reads it.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <utility>

namespace tolvanex::platform {

namespace {

// One of posix_spawn's records, set up and torn down with its scope.
template <class Record, int (*init)(Record*), int (*destroy)(Record*)>
class SpawnRecord {
public:
    // Keeps the init result; destroy runs only if init succeeded.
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

class Pipe {
public:
    // Both ends are close-on-exec; returns 0 or the errno.
    int create() { return pipe2(ends_, O_CLOEXEC) == 0 ? 0 : errno; }
    // Closes any end still owned, so both ends go on every failure path. On success the parent's
    // write end closes when start_process returns, so the reader sees end of file once the child's
    // copy is closed.
    ~Pipe() {
        for (int end : ends_) {
            if (end >= 0) close(end);
        }
    }
    int read_end() const { return ends_[0]; }
    int write_end() const { return ends_[1]; }
    int release_read_end() { return std::exchange(ends_[0], -1); }

private:
    int ends_[2] = {-1, -1};
};

struct ChangedSignals {
    std::mutex mutex;
    sigset_t set;
    ChangedSignals() { sigemptyset(&set); }
};

ChangedSignals& changed_signals() {
    static ChangedSignals* const shared = new ChangedSignals;  // never destroyed: helpers start until the end
    return *shared;
}

}  // namespace

// Replaces, rather than adds to, the recorded set.
void reset_in_children(const sigset_t& changed) {
    ChangedSignals& signals = changed_signals();
    const std::lock_guard lock(signals.mutex);
    signals.set = changed;
}

std::expected<StartedProcess, int> start_process(const std::vector<std::string>& arguments, bool capture_output,
                                                 bool own_group) {
    if (arguments.empty()) return std::unexpected(EINVAL);

    FileActions actions;
    if (actions.init_error() != 0) return std::unexpected(actions.init_error());
    Pipe output;
    if (capture_output) {
        if (int error = output.create(); error != 0) return std::unexpected(error);
        // dup2 clears close-on-exec on the copy, so only descriptor 1 reaches the child.
        if (int error = posix_spawn_file_actions_adddup2(actions.get(), output.write_end(), STDOUT_FILENO);
            error != 0) {
            return std::unexpected(error);
        }
    }
    // Descriptors the program holds (photo files, the window system's socket) are none of the child's business.
    if (int error = posix_spawn_file_actions_addclosefrom_np(actions.get(), 3); error != 0) {
        return std::unexpected(error);
    }

    Attributes attributes;
    if (attributes.init_error() != 0) return std::unexpected(attributes.init_error());
    // The calling thread's mask is what the program inherited plus what it blocked for itself.
    sigset_t changed;
    {
        ChangedSignals& signals = changed_signals();
        const std::lock_guard lock(signals.mutex);
        changed = signals.set;
    }
    sigset_t mask;
    if (int error = pthread_sigmask(SIG_BLOCK, nullptr, &mask); error != 0) return std::unexpected(error);
    // Removing the changed signals from the current mask leaves the inherited one. sigismember
    // returns -1 for a number it rejects, which counts as unchanged.
    for (int number = 1; number < NSIG; ++number) {
        if (sigismember(&changed, number) == 1) sigdelset(&mask, number);
    }
    if (int error = posix_spawnattr_setsigmask(attributes.get(), &mask); error != 0) return std::unexpected(error);
    // The changed signals are reset to their default action in the child.
    if (int error = posix_spawnattr_setsigdefault(attributes.get(), &changed); error != 0) return std::unexpected(error);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (own_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        // Process group 0 makes the child lead a new group whose ID is its own pid.
        if (int error = posix_spawnattr_setpgroup(attributes.get(), 0); error != 0) return std::unexpected(error);
    }
    if (int error = posix_spawnattr_setflags(attributes.get(), flags); error != 0) return std::unexpected(error);

    // posix_spawnp reads the array but is declared with non-const elements.
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    StartedProcess started;
    // Looks argv[0] up in PATH unless it contains a slash, and passes the current environment; the
    // pid is filled in only on success.
    if (int error = posix_spawnp(&started.pid, argv[0], actions.get(), attributes.get(), argv.data(), environ);
        error != 0) {
        return std::unexpected(error);
    }
    // The read end is handed over only on success; otherwise the Pipe closes it.
    if (capture_output) started.output = output.release_read_end();
    return started;
}

// Retries after EINTR and returns the raw wait status for the caller to decode.
std::expected<int, int> reap_process(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::unexpected(errno);
    }
    return status;
}

}  // namespace tolvanex::platform
