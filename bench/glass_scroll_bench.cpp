// At the glass: this program and its peer, gThumb, each started on a folder of camera-like JPEGs
// seen for the first time (page cache dropped, no thumbnail cache, a fresh home folder), in a
// 1920 x 1080 window on an X server of the benchmark's own, and counted from the X server's image
// of the screen, never from what a program says of itself. Every 25 ms (50 ms after the first
// 5 s) the screen is read and its 16 x 16 tiles are counted as picture or not: a tile is a picture
// when three quarters of its pixels are coloured (their channels at least 28 apart), which the
// photos are and neither program's grey interface, placeholders, captions or frames are.
//
// A run: the program starts; 20 s later the pointer goes to the grid and the wheel turns at 19
// steps a second for 6 s (XTest, as a hand would); then the screen is watched until it stands
// still. Reported per run, for both programs:
//   - first screen: the time from the start until the screen shows 5 %, 97 % and 100 % of the
//     pictures it shows before the scroll;
//   - share: the mean of the picture tiles during the scroll over the picture tiles of a filled
//     screen (the mean of the screen before the scroll and the one at the end), so that the two
//     programs' cell sizes and gaps do not count;
//   - fill: the time from the last wheel step until the screen shows 97 % of its final pictures;
//   - memory: the program's resident size before the scroll, at its peak, and 5 s and 10 s after
//     the last step.
// The programs take turns, ours first, and each figure is also given as a ratio to gThumb's median.
//
// Usage:
//   glass_scroll_bench [--photos N (2000)] [--runs N (3)] [--cores LIST] [--steps-per-second R (19)]
//                      [--scroll-seconds S (6)] [--start-seconds S (20)] [--folder DIR]
//                      [--program PATH] [--only tolvanex|gthumb] [--shots DIR] [--display N]
// `--cores 0,1` runs both programs on those cores alone (as taskset does), and the benchmark and its
// X server on the others. `--scroll-seconds 0` measures the first screen alone. The folder (24 MP
// photos, every fourth one turned by Orientation 6, capture times that differ from the names) is
// made once in the temporary folder unless one is given. `--shots` keeps a screen image (PPM) every
// half second. Needs root to drop the page cache (else every file is advised out of it), Xvfb,
// and gThumb (Debian's `gthumb`, run with `dbus-run-session` from `dbus-daemon`).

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

#include "bench_jpeg.hpp"
#include "glass_screen.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int screen_width = bench::glass_width;
constexpr int screen_height = bench::glass_height;
constexpr double filled_share = 0.97;

// Whether `name` is a program on the PATH.
bool on_path(const std::string& name) {
    std::stringstream path(std::getenv("PATH") ? std::getenv("PATH") : "");
    for (std::string dir; std::getline(path, dir, ':');) {
        if (!dir.empty() && ::access((fs::path(dir) / name).c_str(), X_OK) == 0) return true;
    }
    return false;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string load_average() {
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
    double start_seconds = 20;
    std::vector<int> cores;  // empty: all
    std::optional<fs::path> folder;
    fs::path program = TOLVANEX_PROGRAM;
    std::optional<std::string> only;
    std::optional<fs::path> shots;
    int display = 0;  // 0: the first free one from 380
};

std::vector<int> parse_cores(const std::string& text) {
    std::vector<int> cores;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, ',');) cores.push_back(std::atoi(part.c_str()));
    return cores;
}

std::optional<Options> parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (i + 1 >= argc) return std::nullopt;
        const std::string value = argv[++i];
        if (name == "--photos") options.photos = std::max(std::atoi(value.c_str()), 1);
        else if (name == "--runs") options.runs = std::max(std::atoi(value.c_str()), 1);
        else if (name == "--cores") options.cores = parse_cores(value);
        else if (name == "--steps-per-second") options.steps_per_second = std::max(std::atof(value.c_str()), 0.1);
        else if (name == "--scroll-seconds") options.scroll_seconds = std::max(std::atof(value.c_str()), 0.0);
        else if (name == "--start-seconds") options.start_seconds = std::max(std::atof(value.c_str()), 1.0);
        else if (name == "--folder") options.folder = fs::path(value);
        else if (name == "--program") options.program = value;
        else if (name == "--only") options.only = value;
        else if (name == "--shots") options.shots = fs::path(value);
        else if (name == "--display") options.display = std::atoi(value.c_str());
        else return std::nullopt;
    }
    return options;
}

void set_affinity(pid_t pid, const std::vector<int>& cores) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int core : cores) CPU_SET(core, &set);
    sched_setaffinity(pid, sizeof set, &set);
}

// The cores not in `cores`; none when they are all of them.
std::vector<int> other_cores(const std::vector<int>& cores) {
    std::vector<int> others;
    const int count = static_cast<int>(std::thread::hardware_concurrency());
    for (int core = 0; core < count; ++core) {
        if (std::ranges::find(cores, core) == cores.end()) others.push_back(core);
    }
    return others;
}

void make_cold(const fs::path& folder) {
    ::sync();
    if (std::ofstream drop("/proc/sys/vm/drop_caches"); drop && (drop << "3\n") && drop.flush()) return;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

// A child in a session of its own, so that it and everything it starts end together.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& environment,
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
        setsid();
        if (!cores.empty()) sched_setaffinity(0, sizeof set, &set);
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    return pid;
}

void end_session(pid_t pid) {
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
    ::kill(-pid, SIGKILL);  // whatever of the session is left (a bus daemon)
}

// The process of `session` whose command is `name`.
std::optional<pid_t> find_process(pid_t session, const std::string& name) {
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
        long parent = 0, group = 0, sid = 0;
        rest >> state >> parent >> group >> sid;
        if (sid == session && line.substr(open + 1, close - open - 1) == name) return std::atoi(pid_text.c_str());
    }
    return std::nullopt;
}

// Resident memory of `pid` in MiB, 0 when it is gone.
double resident_mib(pid_t pid) {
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
    ~XServer() { end_session(pid_); }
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
std::optional<Window> program_window(Display* display, bool& resized) {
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
    double window_at = 0;
    bool resized = false;
    double first_step = 0, last_step = 0;
    std::string load_before, load_after;
};

struct Figures {
    std::optional<double> first_picture, first_97, first_100;  // s from the start: 5 %, 97 %, all
    double share = 0;                           // during the scroll
    std::optional<double> fill;                 // s from the last step to 97 %
    double before_mib = 0, peak_mib = 0, rest5_mib = 0, rest10_mib = 0;
};

double median_pictures(const Record& record, double from, double to) {
    std::vector<int> values;
    for (const Sample& s : record.samples) {
        if (s.t >= from && s.t <= to) values.push_back(s.pictures);
    }
    if (values.empty()) return 0;
    std::ranges::sort(values);
    return values[values.size() / 2];
}

double resident_at(const Record& record, double t) {
    for (const Sample& s : record.samples) {
        if (s.t >= t) return s.resident;
    }
    return record.samples.empty() ? 0 : record.samples.back().resident;
}

Figures figures_of(const Record& record, const Options& options) {
    Figures f;
    const double start = options.start_seconds;
    const double settled = median_pictures(record, start - 1.0, start - 0.05);
    for (const Sample& s : record.samples) {
        if (s.t >= start) break;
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

void write_file(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

Record run_program(const Program& program, const Options& options, const fs::path& folder, const fs::path& home,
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
    const pid_t session = spawn(args, environment, options.cores);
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
        if (!process) process = find_process(session, process_name);
        const int pictures = reader->picture_tiles();
        record.samples.push_back({t, pictures, process ? resident_mib(*process) : 0.0});
        if (options.shots && t >= next_shot) {
            reader->save(*options.shots / (shots_prefix + "-" + std::to_string(static_cast<int>(t * 10)) + ".ppm"));
            next_shot += 0.5;
        }
        if (steps == 0 && t >= options.start_seconds) break;
        if (steps > 0 && taken == steps) {
            // Watched until the screen has stood still for 3 s (10 s at least), at most 30 s.
            const double after = t - record.last_step;
            if (after >= 30) break;
            if (after >= 10) {
                int lo = pictures, hi = pictures;
                for (auto it = record.samples.rbegin(); it != record.samples.rend() && it->t >= t - 3; ++it) {
                    lo = std::min(lo, it->pictures);
                    hi = std::max(hi, it->pictures);
                }
                if (hi - lo <= std::max(2, hi / 200)) break;
            }
        }
        // The wheel: every step that is due, each at its own time; the next reading of the screen
        // waits for the next step.
        Clock::time_point wake = Clock::now() + std::chrono::milliseconds(t < 5 ? 25 : 50);
        if (steps > 0 && taken < steps && t >= options.start_seconds - 0.5) {
            if (!pointer_placed) {
                XTestFakeMotionEvent(input, -1, 1100, 560, CurrentTime);
                XFlush(input);
                pointer_placed = true;
            }
            while (taken < steps) {
                const double due = options.start_seconds + taken * step_interval;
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
    end_session(session);
    reader.reset();
    XCloseDisplay(input);
    XCloseDisplay(display);
    return record;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::ranges::sort(values);
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string seconds_text(const std::optional<double>& value) {
    if (!value) return "never";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", *value);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    const auto parsed = parse_options(argc, argv);
    if (!parsed) {
        std::fprintf(stderr, "usage: see the comment at the top of glass_scroll_bench.cpp\n");
        return 2;
    }
    const Options options = *parsed;
    fs::path folder;
    if (options.folder) {
        folder = *options.folder;
    } else {
        const auto files = bench::camera_folder("tolvanex-scroll-bench-" + std::to_string(options.photos) + "-24", "IMG_",
                                                options.photos, 6000, 4000);
        folder = files.front().parent_path();
    }
    if ((!options.only || *options.only == "gthumb") && (!on_path("gthumb") || !on_path("dbus-run-session"))) {
        std::fprintf(stderr, "the peer is missing: apt-get install gthumb dbus-daemon\n");
        return 1;
    }
    if (!on_path("Xvfb")) {
        std::fprintf(stderr, "Xvfb is missing: apt-get install xvfb\n");
        return 1;
    }
    if (!options.cores.empty()) set_affinity(0, other_cores(options.cores));
    const fs::path work = fs::temp_directory_path() / ("tolvanex-glass-bench-" + std::to_string(getpid()));

    std::vector<Program> programs;
    if (!options.only || *options.only == "tolvanex") programs.push_back({"Tolvanex", false});
    if (!options.only || *options.only == "gthumb") programs.push_back({"gThumb", true});
    std::printf("folder %s; wheel at %.0f steps a second for %.1f s from %.0f s after the start; programs on cores:",
                folder.c_str(), options.steps_per_second, options.scroll_seconds, options.start_seconds);
    if (options.cores.empty()) std::printf(" all");
    for (const int core : options.cores) std::printf(" %d", core);
    std::printf("\n");
    std::vector<std::vector<Figures>> all(programs.size());
    for (int run = 0; run < options.runs; ++run) {
        for (std::size_t p = 0; p < programs.size(); ++p) {
            const Record record = run_program(programs[p], options, folder, work / "home",
                                              programs[p].name + "-" + std::to_string(run + 1));
            const Figures f = figures_of(record, options);
            all[p].push_back(f);
            std::printf("run %d %-8s window at %.2f s%s; first screen: pictures from %s, 97 %% at %s, 100 %% at %s",
                        run + 1, programs[p].name.c_str(), record.window_at, record.resized ? " (resized)" : "",
                        seconds_text(f.first_picture).c_str(), seconds_text(f.first_97).c_str(),
                        seconds_text(f.first_100).c_str());
            if (options.scroll_seconds > 0) {
                std::printf("; share during the scroll %.0f %%, last step to 97 %% %s; memory %.0f MiB before, %.0f peak, "
                            "%.0f at rest +5 s, %.0f +10 s",
                            100 * f.share, seconds_text(f.fill).c_str(), f.before_mib, f.peak_mib, f.rest5_mib, f.rest10_mib);
            }
            std::printf("; load %s -> %s\n", record.load_before.c_str(), record.load_after.c_str());
            std::fflush(stdout);
        }
    }
    fs::remove_all(work);

    // Medians, and ours as ratios to the peer's.
    auto column = [&](std::size_t p, auto get) {
        std::vector<double> values;
        for (const Figures& f : all[p]) {
            if (const std::optional<double> v = get(f)) values.push_back(*v);
        }
        return median(values);
    };
    struct Row {
        const char* name;
        std::optional<double> (*get)(const Figures&);
        bool scroll;
    };
    const Row rows[] = {
        {"first screen 97 % (s)", [](const Figures& f) { return f.first_97; }, false},
        {"share during the scroll", [](const Figures& f) -> std::optional<double> { return f.share; }, true},
        {"last step to 97 % (s)", [](const Figures& f) { return f.fill; }, true},
        {"memory peak (MiB)", [](const Figures& f) -> std::optional<double> { return f.peak_mib; }, true},
        {"memory at rest +10 s (MiB)", [](const Figures& f) -> std::optional<double> { return f.rest10_mib; }, true},
    };
    std::printf("medians of %d runs:\n", options.runs);
    for (const Row& row : rows) {
        if (row.scroll && options.scroll_seconds <= 0) continue;
        std::printf("  %-28s", row.name);
        for (std::size_t p = 0; p < programs.size(); ++p) std::printf("  %s %.2f", programs[p].name.c_str(), column(p, row.get));
        if (programs.size() == 2 && column(1, row.get) > 0) {
            std::printf("  ratio %.2f", column(0, row.get) / column(1, row.get));
        }
        std::printf("\n");
    }
    return 0;
}
