// Stands in for the program beside the library in the tests: writes what it was started with (its
// arguments, open descriptors, blocked and ignored signals) to the file that TOLVANEX_FAKE_RECORD
// names, as NUL-terminated "key=value" entries.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

int main(int argc, char** argv) {
    const char* record_path = std::getenv("TOLVANEX_FAKE_RECORD");
    if (record_path == nullptr) return 2;

    std::string record;
    auto add = [&record](std::string_view key, std::string_view value) {
        record.append(key).append("=").append(value).push_back('\0');
    };
    for (int i = 0; i < argc; ++i) add("arg", argv[i]);

    // Before anything of our own is opened.
    if (DIR* descriptors = opendir("/proc/self/fd")) {
        while (const dirent* entry = readdir(descriptors)) {
            if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != dirfd(descriptors)) add("fd", entry->d_name);
        }
        closedir(descriptors);
    }

    sigset_t blocked;
    sigprocmask(SIG_BLOCK, nullptr, &blocked);
    for (int signal = 1; signal < NSIG; ++signal) {
        if (sigismember(&blocked, signal) == 1) add("blocked", std::to_string(signal));
        struct sigaction action{};
        if (sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) {
            add("ignored", std::to_string(signal));
        }
    }

    // Written beside the record and renamed into place, so that a reader sees all of it or nothing.
    const std::string part = std::string(record_path) + ".part";
    const int out = open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) return 3;
    const bool written = write(out, record.data(), record.size()) == static_cast<ssize_t>(record.size());
    if (close(out) != 0 || !written) return 4;
    return rename(part.c_str(), record_path) == 0 ? 0 : 5;
}
