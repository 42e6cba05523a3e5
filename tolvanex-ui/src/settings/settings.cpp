#include "settings/settings.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <span>

#include "common/path_text.hpp"
#include "common/text_format.hpp"
#include "engine/data_folder.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/photo_file.hpp"
#include "platform/user_folders.hpp"
#include "settings/json_writer.hpp"
#include "settings/settings_reader.hpp"

namespace tolvanex {

namespace fs = std::filesystem;

namespace {

// ---- Reading

std::string error_text(int code) { return platform::os_error_text(code); }

// Whether anything has the name `path`, a link that leads nowhere included; what cannot be told
// counts as taken.
bool name_taken(const fs::path& path) {
    const auto taken = platform::files().name_taken(path);
    return taken ? *taken : taken.error() != ENOTDIR;
}

// What has the name `file`: its settings; none when nothing has that name; or why it is not read
// as settings. Nothing of a file larger than a settings file may be is read.
std::expected<std::optional<Settings>, std::string> file_settings(const fs::path& file) {
    auto opened = platform::PhotoFile::open(file);
    if (!opened) {
        const int code = opened.error();
        if ((code == ENOENT || code == ENOTDIR) && !name_taken(file)) return std::optional<Settings>{};
        if (code == EISDIR) return std::unexpected(std::string("it is a folder"));
        if (code == EINVAL) return std::unexpected(std::string("it is not a regular file"));
        return std::unexpected(error_text(code));
    }
    if (opened->size() > max_settings_file_size) {
        return std::unexpected(format_text("it holds {} bytes, more than 1 MiB", opened->size()));
    }
    std::string bytes(opened->size(), '\0');
    if (!bytes.empty()) {
        const auto read =
            opened->read_exact_at(0, std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()));
        if (!read) return std::unexpected(error_text(read.error()));
    }
    auto parsed = parse_settings(bytes);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    return std::optional<Settings>{std::move(*parsed)};
}

// ---- Keeping aside a file that was not read

// Names tried for it, beyond which the settings are not saved.
constexpr int max_aside_names = 1000;

// "settings.json.unreadable", then "settings.json.unreadable.2", and so on.
fs::path aside_name(const fs::path& file, int number) {
    fs::path aside = file;
    aside += number == 1 ? std::string(".unreadable") : format_text(".unreadable.{}", number);
    return aside;
}

// The name under which a save would keep `file` now; none when every one is taken.
std::optional<fs::path> free_aside_name(const fs::path& file) {
    for (int number = 1; number <= max_aside_names; ++number) {
        fs::path aside = aside_name(file, number);
        if (!name_taken(aside)) return aside;
    }
    return std::nullopt;
}

// Moves what has the name `file` to the first of its aside names that is free, never over anything.
std::expected<void, int> keep_aside(const fs::path& file) {
    for (int number = 1; number <= max_aside_names; ++number) {
        const auto moved = platform::files().move_no_replace(file, aside_name(file, number));
        if (moved) return {};
        if (moved.error().code != EEXIST) return std::unexpected(moved.error().code);
    }
    return std::unexpected(EEXIST);
}

// ---- Writing

// A temporary file younger than this may belong to a save in progress.
constexpr std::time_t stale_temporary_age = 60 * 60;

bool writable(const fs::path& path) { return utf8_path(path); }

bool finite(const std::array<float, 2>& pair) { return std::isfinite(pair[0]) && std::isfinite(pair[1]); }

void write_path_or_null(JsonWriter& out, const std::optional<fs::path>& path) {
    if (path && writable(*path)) {
        out.string(path->native());
    } else {
        out.null();
    }
}

// The temporary file of the save under way, so that a program ended in the middle of a save
// (a close that hangs in fsync, ended by a later signal) can take it away. Never destroyed: the
// signal thread may use it while the program ends.
struct SaveInProgress {
    std::timed_mutex mutex;
    fs::path temp;           // empty while no save has a temporary file
    bool abandoned = false;  // the program is ending: no save creates a file any more
};

SaveInProgress& save_in_progress() {
    static SaveInProgress* const shared = new SaveInProgress;
    return *shared;
}

// Creates the temporary file `temp` afresh (mode 0600, never through a link) and notes it as the
// save in progress, unless the program is ending. A leftover of an earlier save of this process
// goes first; whatever could not be removed makes the creation fail.
std::expected<int, int> create_temporary(const fs::path& temp) {
    SaveInProgress& save = save_in_progress();
    const std::lock_guard lock(save.mutex);
    if (save.abandoned) return std::unexpected(ECANCELED);
    ::unlink(temp.c_str());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(errno);
    save.temp = temp;
    return fd;
}

// The save in progress has no temporary file any more: it was moved into place or removed.
void temporary_gone() {
    SaveInProgress& save = save_in_progress();
    const std::lock_guard lock(save.mutex);
    save.temp.clear();
}

// Removes the temporary file `temp` of a save that failed.
void remove_temporary(const fs::path& temp) {
    ::unlink(temp.c_str());
    temporary_gone();
}

// Writes all of `text` to a new temporary file at `temp` and flushes it to the disk. The file is
// removed again when a step fails.
std::expected<void, int> write_temporary(const fs::path& temp, std::string_view text) {
    const auto created = create_temporary(temp);
    if (!created) return std::unexpected(created.error());
    const int fd = *created;
    const auto fail = [&](int code) {
        ::close(fd);
        remove_temporary(temp);
        return std::unexpected(code);
    };
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno);
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        const int code = errno;
        remove_temporary(temp);
        return std::unexpected(code);
    }
    return {};
}

void sync_folder(const fs::path& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

std::optional<fs::path> settings_path() {
    auto folder = settings_dir();
    if (!folder) return std::nullopt;
    return *folder / "settings.json";
}

LoadedSettings read_settings_file(const fs::path& file) {
    LoadedSettings loaded;
    auto contents = file_settings(file);
    if (contents && *contents) loaded.settings = std::move(**contents);
    if (!contents) {
        const std::optional<fs::path> aside = free_aside_name(file);
        loaded.notice = format_text("The settings file {} was not read: {}. The defaults are used", path_text(file),
                                    contents.error()) +
                        (aside ? format_text("; before the settings are saved, the file is kept as {}.",
                                             path_text(aside->filename()))
                               : format_text(", and the settings will not be saved: the file is kept aside first, "
                                             "and every name for it, {} to {}, is taken. Free one of them to have "
                                             "them saved.",
                                             path_text(aside_name(file, 1).filename()),
                                             path_text(aside_name(file, max_aside_names).filename())));
    }
    Settings& settings = loaded.settings;
    if (!std::isfinite(settings.thumbnail_size)) settings.thumbnail_size = default_thumbnail_size;
    settings.thumbnail_size = std::clamp(settings.thumbnail_size, min_thumbnail_size, max_thumbnail_size);
    return loaded;
}

Settings load_settings(const fs::path& file) { return read_settings_file(file).settings; }

void remove_stale_temporaries(const fs::path& file) {
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    const std::string prefix = file.stem().string() + ".";
    const std::time_t now = std::time(nullptr);
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(prefix) || !name.ends_with(".tmp")) continue;
        const std::string_view digits = std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - 4);
        pid_t pid = 0;
        const auto [end_of_digits, parsed] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
        if (parsed != std::errc{} || end_of_digits != digits.data() + digits.size() || pid <= 0) continue;
        // A process of that number that still runs may be saving right now. One that this system
        // cannot see (another PID namespace, another machine sharing the home folder) may too,
        // unless its file is old.
        if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
        struct stat metadata {};
        if (::lstat(it->path().c_str(), &metadata) != 0 || !S_ISREG(metadata.st_mode)) continue;
        if (now - metadata.st_mtime < stale_temporary_age) continue;
        ::unlink(it->path().c_str());
    }
}

std::string settings_text(const Settings& settings) {
    JsonWriter out;
    out.begin_object();
    out.key("last_folder");
    write_path_or_null(out, settings.last_folder);

    out.key("resume");
    const std::optional<Resume>& resume = settings.resume;
    if (resume && writable(resume->folder) && writable(resume->photo) && std::isfinite(resume->fraction)) {
        out.begin_object();
        out.key("folder");
        out.string(resume->folder.native());
        out.key("photo");
        out.string(resume->photo.native());
        out.key("index");
        out.number(resume->index);
        out.key("fraction");
        out.number(resume->fraction);
        out.end_object();
    } else {
        out.null();
    }

    out.key("window");
    const std::optional<Window>& window = settings.window;
    if (window && finite(window->position_pixels) && finite(window->size)) {
        out.begin_object();
        for (const auto& [name, pair] : {std::pair{"position_pixels", window->position_pixels}, {"size", window->size}}) {
            out.key(name);
            out.begin_array();
            out.number(pair[0]);
            out.number(pair[1]);
            out.end_array();
        }
        out.key("maximized");
        out.boolean(window->maximized);
        out.end_object();
    } else {
        out.null();
    }

    out.key("thumbnail_size");
    out.number(std::isfinite(settings.thumbnail_size) ? settings.thumbnail_size : default_thumbnail_size);
    out.key("inverted");
    out.boolean(settings.inverted);
    out.key("newest_first");
    out.boolean(settings.newest_first);

    out.key("shortcuts");
    out.begin_object();
    for (const auto& [action, shortcut] : settings.shortcuts) {
        out.key(action);
        out.begin_object();
        out.key("key");
        out.string(shortcut.key);
        out.key("ctrl");
        out.boolean(shortcut.ctrl);
        out.key("shift");
        out.boolean(shortcut.shift);
        out.key("alt");
        out.boolean(shortcut.alt);
        out.end_object();
    }
    out.end_object();
    out.end_object();
    return out.text();
}

void abandon_settings_saves() {
    SaveInProgress& save = save_in_progress();
    // A save holds the lock only while it creates its file, which takes no time; one stuck there
    // is not waited for.
    std::unique_lock lock(save.mutex, std::defer_lock);
    if (!lock.try_lock_for(std::chrono::milliseconds(200))) return;
    save.abandoned = true;
    if (!save.temp.empty()) ::unlink(save.temp.c_str());
}

std::expected<void, std::string> save_settings(const Settings& settings, const fs::path& file) {
    const fs::path folder = file.parent_path();
    if (!folder.empty()) {
        if (auto made = platform::create_private_directories(folder); !made) return std::unexpected(error_text(made.error()));
    }
    fs::path temp = file;
    temp.replace_extension(std::to_string(::getpid()) + ".tmp");
    const std::string text = settings_text(settings);
    // The next start would refuse a larger file and begin on the defaults: the old one is kept.
    if (text.size() > max_settings_file_size) return std::unexpected(std::string(settings_too_large));

    if (auto written = write_temporary(temp, text); !written) return std::unexpected(error_text(written.error()));
    // What has the name and is not read as settings (a typo, a folder, more than 1 MiB) is the
    // person's own: kept aside, never replaced.
    if (!file_settings(file)) {
        if (auto kept = keep_aside(file); !kept) {
            remove_temporary(temp);
            return std::unexpected(format_text("The settings file {} could not be kept aside: {}", path_text(file),
                                               error_text(kept.error())));
        }
    }
    if (::rename(temp.c_str(), file.c_str()) != 0) {
        const int code = errno;
        remove_temporary(temp);
        return std::unexpected(error_text(code));
    }
    temporary_gone();
    sync_folder(folder);
    return {};
}

}  // namespace tolvanex
