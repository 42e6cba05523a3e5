// A slow disk for the tests, loaded with LD_PRELOAD: every fsync waits TOLVANEX_SLOW_FSYNC_MS
// milliseconds first, and every move of a file (renameat2, link) TOLVANEX_SLOW_MOVE_MS. Without
// the variables the calls are the system's own.
#include <dlfcn.h>
#include <time.h>

#include <cstdlib>

namespace {

void wait_for(const char* variable) {
    const char* text = std::getenv(variable);
    if (text == nullptr) return;
    const long milliseconds = std::strtol(text, nullptr, 10);
    if (milliseconds <= 0) return;
    timespec pause{milliseconds / 1000, (milliseconds % 1000) * 1'000'000};
    while (nanosleep(&pause, &pause) != 0) {
    }
}

template <class Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
    static const auto real = next<int (*)(int)>("fsync");
    wait_for("TOLVANEX_SLOW_FSYNC_MS");
    return real(fd);
}

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
    static const auto real = next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    wait_for("TOLVANEX_SLOW_MOVE_MS");
    return real(from_dir, from, to_dir, to, flags);
}

extern "C" int link(const char* from, const char* to) {
    static const auto real = next<int (*)(const char*, const char*)>("link");
    wait_for("TOLVANEX_SLOW_MOVE_MS");
    return real(from, to);
}
