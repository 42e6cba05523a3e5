#pragma once
// Running this program or its peer on a cold folder under an X server of the benchmark's own and
// counting picture tiles from the screen: what the glass benchmarks share (see glass_scroll_bench.cpp).
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "glass_screen.hpp"

namespace bench::glass {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline constexpr int screen_width = bench::glass_width;
inline constexpr int screen_height = bench::glass_height;
inline constexpr double filled_share = 0.97;
// A first screen is filled once its picture tiles have stood still (within half a percent) for a
// while with at least this share of the screen's tiles: no program's empty grid, placeholders or
// frames reach it, a screen of thumbnails does.
inline constexpr double least_filled_tiles = 0.05;
// A program may take this many times the floor measured in the same run to fill its first screen
// (and the benchmark's own least limit at the least); one that does not is reported as not measured.
inline constexpr double fill_limit_floors = 10;

// Whether `name` is a program on the PATH.
inline bool on_path(const std::string& name) {
    std::stringstream path(std::getenv("PATH") ? std::getenv("PATH") : "");
    for (std::string dir; std::getline(path, dir, ':');) {
        if (!dir.empty() && ::access((fs::path(dir) / name).c_str(), X_OK) == 0) return true;
    }
    return false;
}

inline double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

inline std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

struct Options {
    int photos = 2000;
    int runs = 3;
    double steps_per_second = 19;
    double scroll_seconds = 6;
    double start_seconds = 20;  // the scroll begins no earlier, and once the first screen is filled
    double fill_limit = 20;     // s from the start: a first screen not filled by then is not measured
    double still_seconds = 2;   // how long a filled screen stands still
    std::vector<int> cores;  // empty: all
    std::optional<fs::path> folder;
    fs::path program = TOLVANEX_PROGRAM;
    std::optional<std::string> only;
    std::optional<fs::path> shots;
    int display = 0;  // 0: the first free one from 380
};

inline void set_affinity(pid_t pid, const std::vector<int>& cores) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int core : cores) CPU_SET(core, &set);
    sched_setaffinity(pid, sizeof set, &set);
}

// The cores not in `cores`; none when they are all of them.
inline std::vector<int> other_cores(const std::vector<int>& cores) {
    std::vector<int> others;
    const int count = static_cast<int>(std::thread::hardware_concurrency());
    for (int core = 0; core < count; ++core) {
        if (std::ranges::find(cores, core) == cores.end()) others.push_back(core);
    }
    return others;
}

inline void make_cold(const fs::path& folder) {
    ::sync();
    if (std::ofstream drop("/proc/sys/vm/drop_caches"); drop && (drop << "3\n") && drop.flush()) return;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

// A child in a process group of its own, so that it and everything it starts end together. It stays
// in the caller's session: the kernel's scheduler gives every new session a group of its own at
// nice 0 (sched_autogroup_enabled), which on a loaded machine would give it another share of the
// processors than the benchmark and the floors it is set against.
inline pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& environment,
            const std::vector<int>& cores) {
    std::vector<char*> argv, envp;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    for (const std::string& variable : environment) envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int core : cores) CPU_SET(core, &set);
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        if (!cores.empty()) sched_setaffinity(0, sizeof set, &set);
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (pid > 0) setpgid(pid, pid);  // whichever of the two runs first
    return pid;
}

inline void end_group(pid_t pid) {
    if (pid <= 0) return;
    ::kill(-pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (i == 99) {
            ::kill(-pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    ::kill(-pid, SIGKILL);  // whatever of the group is left (a bus daemon)
}

// The process of the process group `group` whose command is `name`.
inline std::optional<pid_t> find_process(pid_t group, const std::string& name) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid_text = entry.path().filename();
        if (pid_text.empty() || !std::isdigit(static_cast<unsigned char>(pid_text[0]))) continue;
        std::ifstream in(entry.path() / "stat");
        std::string line;
        if (!std::getline(in, line)) continue;
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::stringstream rest(line.substr(close + 2));
        std::string state;
        long parent = 0, its_group = 0;
        rest >> state >> parent >> its_group;
        if (its_group == group && line.substr(open + 1, close - open - 1) == name) return std::atoi(pid_text.c_str());
    }
    return std::nullopt;
}

// Resident memory of `pid` in MiB, 0 when it is gone.
inline double resident_mib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("VmRSS:")) return std::atof(line.c_str() + 6) / 1024.0;
    }
    return 0;
}

class XServer {
public:
    explicit XServer(int display, const std::vector<int>& cores) {
        number_ = display;
        if (number_ == 0) {
            for (number_ = 380; number_ < 400 && fs::exists("/tmp/.X" + std::to_string(number_) + "-lock"); ++number_) {
            }
        }
        name_ = ":" + std::to_string(number_);
        pid_ = spawn({"Xvfb", name_, "-screen", "0", std::to_string(screen_width) + "x" + std::to_string(screen_height) + "x24",
                      "-nolisten", "tcp"},
                     {"PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")}, cores);
        for (int i = 0; i < 100 && !fs::exists("/tmp/.X11-unix/X" + std::to_string(number_)); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~XServer() { end_group(pid_); }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    const std::string& name() const { return name_; }

private:
    int number_ = 0;
    std::string name_;
    pid_t pid_ = -1;
};

// The first viewable top-level window of some size, moved and sized to fill the screen when it does
// not already.
inline std::optional<Window> program_window(Display* display, bool& resized) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return std::nullopt;
    std::optional<Window> found;
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes)) continue;
        if (attributes.map_state == IsViewable && attributes.width >= 400 && attributes.height >= 300) {
            found = children[i];
            resized = attributes.x != 0 || attributes.y != 0 || attributes.width != screen_width || attributes.height != screen_height;
            if (resized) XMoveResizeWindow(display, children[i], 0, 0, screen_width, screen_height);
        }
    }
    if (children != nullptr) XFree(children);
    XSync(display, False);
    return found;
}

struct Sample {
    double t;  // seconds since the start
    int pictures;
    double resident;  // MiB
};

struct Record {
    std::vector<Sample> samples;
    std::optional<double> filled_at;  // when the first screen had stood still, filled
    double filled_pictures = 0;       // its picture tiles then
    double window_at = 0;
    bool resized = false;
    double first_step = 0, last_step = 0;
    std::string load_before, load_after;
};

struct Figures {
    bool measured = false;  // the first screen was filled within the limit
    std::optional<double> first_picture, first_97, first_100;  // s from the start: 5 %, 97 %, all
    double share = 0;                           // during the scroll
    std::optional<double> fill;                 // s from the last step to 97 %
    double before_mib = 0, peak_mib = 0, rest5_mib = 0, rest10_mib = 0;
};

inline double median_pictures(const Record& record, double from, double to) {
    std::vector<int> values;
    for (const Sample& s : record.samples) {
        if (s.t >= from && s.t <= to) values.push_back(s.pictures);
    }
    if (values.empty()) return 0;
    std::ranges::sort(values);
    return values[values.size() / 2];
}

inline double resident_at(const Record& record, double t) {
    for (const Sample& s : record.samples) {
        if (s.t >= t) return s.resident;
    }
    return record.samples.empty() ? 0 : record.samples.back().resident;
}

// Whether the picture tiles of the last `still` seconds before `t` stood still on a filled screen.
inline bool stood_still(const Record& record, double t, double still) {
    if (t < still || record.samples.empty()) return false;
    int lo = record.samples.back().pictures, hi = lo;
    for (auto it = record.samples.rbegin(); it != record.samples.rend() && it->t >= t - still; ++it) {
        lo = std::min(lo, it->pictures);
        hi = std::max(hi, it->pictures);
    }
    const double tiles = (screen_width / bench::tile) * (screen_height / bench::tile);
    return hi >= least_filled_tiles * tiles && hi - lo <= std::max(2, hi / 200);
}

inline Figures figures_of(const Record& record, const Options& options) {
    Figures f;
    if (!record.filled_at) return f;
    f.measured = true;
    const double settled = record.filled_pictures;
    for (const Sample& s : record.samples) {
        if (s.t > *record.filled_at) break;
        if (!f.first_picture && s.pictures >= 0.05 * settled) f.first_picture = s.t;
        if (!f.first_97 && s.pictures >= filled_share * settled) f.first_97 = s.t;
        if (!f.first_100 && s.pictures >= settled) f.first_100 = s.t;
    }
    if (options.scroll_seconds <= 0 || record.samples.empty()) return f;
    const double end = record.samples.back().t;
    const double final_pictures = median_pictures(record, end - 1.0, end);
    const double filled = (settled + final_pictures) / 2;
    double sum = 0;
    int n = 0;
    for (const Sample& s : record.samples) {
        if (s.t >= record.first_step && s.t <= record.last_step) {
            sum += filled > 0 ? s.pictures / filled : 0;
            ++n;
        }
        if (s.t >= record.last_step && !f.fill && s.pictures >= filled_share * final_pictures) f.fill = s.t - record.last_step;
        f.peak_mib = std::max(f.peak_mib, s.resident);
    }
    f.share = n > 0 ? sum / n : 0;
    f.before_mib = resident_at(record, record.first_step);
    f.rest5_mib = resident_at(record, record.last_step + 5);
    f.rest10_mib = resident_at(record, record.last_step + 10);
    return f;
}

struct Program {
    std::string name;     // as reported, and the process's command
    bool peer = false;
};

inline void write_file(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

inline Record run_program(const Program& program, const Options& options, const fs::path& folder, const fs::path& home,
                   const std::string& shots_prefix) {
    Record record;
    fs::remove_all(home);
    fs::create_directories(home);
    // Both open straight at the screen's size, as a user's saved window would.
    if (program.peer) {
        write_file(home / ".config/glib-2.0/settings/keyfile",
                   "[org/gnome/gthumb/browser]\nwindow-width=1920\nwindow-height=1080\n");
    } else {
        write_file(home / ".config/Tolvanex/settings.json",
                   "{\"window\": {\"position_pixels\": [0, 0], \"size\": [1920, 1080], \"maximized\": false}}\n");
    }
    const XServer server(options.display, other_cores(options.cores));
    Display* display = XOpenDisplay(server.name().c_str());
    if (display == nullptr) {
        std::fprintf(stderr, "cannot open the X server %s\n", server.name().c_str());
        std::exit(1);
    }
    Display* input = XOpenDisplay(server.name().c_str());
    std::vector<std::string> environment = {
        "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
        "HOME=" + home.string(),
        "XDG_CONFIG_HOME=" + (home / ".config").string(),
        "XDG_CACHE_HOME=" + (home / ".cache").string(),
        "XDG_DATA_HOME=" + (home / ".local/share").string(),
        "DISPLAY=" + server.name(),
        "GSETTINGS_BACKEND=keyfile",
        "NO_AT_BRIDGE=1",
    };
    if (const char* lang = std::getenv("LANG")) environment.push_back(std::string("LANG=") + lang);
    const std::vector<std::string> args =
        program.peer ? std::vector<std::string>{"dbus-run-session", "--", "gthumb", folder.string()}
                     : std::vector<std::string>{options.program.string(), folder.string()};

    record.load_before = load_average();
    make_cold(folder);
    const Clock::time_point start = Clock::now();
    const pid_t group = spawn(args, environment, options.cores);
    auto reader = std::make_unique<bench::ScreenReader>(display);
    std::optional<pid_t> process;
    std::optional<Window> window;
    const double steps = std::floor(options.scroll_seconds * options.steps_per_second);
    int taken = 0;
    bool pointer_placed = false;
    double next_shot = 0;
    const double step_interval = 1.0 / options.steps_per_second;
    const std::string process_name = program.peer ? "gthumb" : options.program.filename().string().substr(0, 15);
    for (;;) {
        const double t = seconds(Clock::now() - start);
        if (!window) {
            if ((window = program_window(display, record.resized))) record.window_at = t;
        }
        if (!process) process = find_process(group, process_name);
        const int pictures = reader->picture_tiles();
        record.samples.push_back({t, pictures, process ? resident_mib(*process) : 0.0});
        if (options.shots && t >= next_shot) {
            reader->save(*options.shots / (shots_prefix + "-" + std::to_string(static_cast<int>(t * 10)) + ".ppm"));
            next_shot += 0.5;
        }
        if (!record.filled_at) {
            if (stood_still(record, t, options.still_seconds)) {
                record.filled_at = t;
                record.filled_pictures = median_pictures(record, t - options.still_seconds, t);
            } else if (t >= options.fill_limit) {
                break;  // not filled in time: nothing of this run is measured
            }
        }
        if (steps == 0 && record.filled_at) break;
        // Watched until the screen has stood still for 3 s (10 s at least), at most 30 s.
        if (steps > 0 && taken == steps) {
            const double after = t - record.last_step;
            if (after >= 30 || (after >= 10 && stood_still(record, t, 3))) break;
        }
        // The wheel: every step that is due, each at its own time; the next reading of the screen
        // waits for the next step.
        Clock::time_point wake = Clock::now() + std::chrono::milliseconds(t < 5 ? 25 : 50);
        const double scroll_at = record.filled_at ? std::max(options.start_seconds, *record.filled_at + 0.5) : 0;
        if (steps > 0 && taken < steps && record.filled_at && t >= scroll_at - 0.5) {
            if (!pointer_placed) {
                XTestFakeMotionEvent(input, -1, 1100, 560, CurrentTime);
                XFlush(input);
                pointer_placed = true;
            }
            while (taken < steps) {
                const double due = scroll_at + taken * step_interval;
                const double now = seconds(Clock::now() - start);
                if (now < due) {
                    wake = std::min(wake, start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(due)));
                    break;
                }
                XTestFakeButtonEvent(input, 5, True, CurrentTime);
                XTestFakeButtonEvent(input, 5, False, CurrentTime);
                XFlush(input);
                if (taken == 0) record.first_step = now;
                record.last_step = now;
                ++taken;
            }
        }
        std::this_thread::sleep_until(wake);
    }
    record.load_after = load_average();
    end_group(group);
    reader.reset();
    XCloseDisplay(input);
    XCloseDisplay(display);
    return record;
}

inline double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::ranges::sort(values);
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

inline std::string seconds_text(const std::optional<double>& value) {
    if (!value) return "never";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", *value);
    return text;
}

}  // namespace bench::glass
