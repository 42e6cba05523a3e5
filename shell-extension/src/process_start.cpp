#include "process_start.hpp"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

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
    pid_t child = 0;
    return posix_spawn(&child, program.c_str(), actions.get(), attributes.get(), arguments, environ);
}

}  // namespace tolvanex::shell
