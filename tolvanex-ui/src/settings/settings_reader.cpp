/*
 * Turns a settings file's bytes into Settings, all or nothing. parse_settings runs one JsonReader
 * over them, and read_settings and the resume, window and shortcut readers each go through
 * read_record, which finds a member's declared position and lets a lambda read its value. Any
 * false climbs straight back up, and the reader's first noted reason becomes the error. Members
 * absent from the top record or a shortcut keep their defaults; resume and window must have all of
 * theirs.
 */
#include "settings/settings_reader.hpp"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>

#include "common/text_format.hpp"
#include "settings/json_reader.hpp"

namespace tolvanex {

namespace fs = std::filesystem;

namespace {

// A record's members, in object form (matched by exact name, others skipped, a known name twice
// refused) or array form (in declared order, no more than the record has). `member` reads the
// value of the member at its declared position. The positions seen are set in `seen`. `record`
// names the record in the reasons of a refusal.
template <class ReadMember>
bool read_record(JsonReader& in, std::string_view record, std::span<const std::string_view> names,
                 std::uint32_t& seen, ReadMember member) {
    // seen holds one bit per declared position, so a record may declare at most 32 names; the
    // longest here has 7.
    seen = 0;
    // In array form values come by position, so a window may be [[10, 20], [800, 600], false];
    // "[]" reads as a record with nothing seen.
    if (in.take('[')) {
        if (in.take(']')) return true;
        for (std::size_t i = 0;; ++i) {
            // A value past the last declared name is refused, not skipped: a fourth window value
            // gives "more than 3 values for window".
            if (i >= names.size()) return in.fail(format_text("more than {} values for {}", names.size(), record));
            if (!member(i)) return false;
            seen |= 1u << i;
            if (in.take(']')) return true;
            if (!in.take(',')) return in.fail("expected ',' or ']'");
        }
    }
    if (!in.take('{')) return in.fail(format_text("expected an object or an array for {}", record));
    if (in.take('}')) return true;
    std::string name;
    for (;;) {
        name.clear();
        if (!in.member_name(&name)) return false;
        const auto known = std::find(names.begin(), names.end(), name);
        // Names are matched exactly, so "Index" is unknown; unknown members are read through and
        // dropped, letting a file with extra members load.
        if (known == names.end()) {
            if (!in.skip_value()) return false;
        } else {
            const auto i = static_cast<std::size_t>(known - names.begin());
            // Only declared names are tracked: a repeated unknown name passes, while "index" twice
            // in resume fails.
            if ((seen & (1u << i)) != 0) return in.fail(format_text("\"{}\" a second time in {}", name, record));
            if (!member(i)) return false;
            seen |= 1u << i;
        }
        if (in.take('}')) return true;
        if (!in.take(',')) return in.fail("expected ',' or '}'");
    }
}

// Every member of the record was there; else the first one missing is named.
bool all_seen(JsonReader& in, std::string_view record, std::span<const std::string_view> names, std::uint32_t seen) {
    // Checked in declared order, so a resume lacking both "photo" and "fraction" is reported as
    // resume without "photo".
    for (std::size_t i = 0; i < names.size(); ++i) {
        if ((seen & (1u << i)) == 0) return in.fail(format_text("{} without \"{}\"", record, names[i]));
    }
    return true;
}

std::optional<std::array<float, 2>> read_pair(JsonReader& in) {
    if (!in.take('[')) {
        in.fail("expected an array of two numbers");
        return std::nullopt;
    }
    // float_number notes its own reason when it fails, so only the bracket and comma checks note
    // one here.
    const auto first = in.float_number();
    if (!first) return std::nullopt;
    if (!in.take(',')) {
        in.fail("expected ',' and a second number");
        return std::nullopt;
    }
    const auto second = in.float_number();
    if (!second) return std::nullopt;
    if (!in.take(']')) {
        in.fail("expected ']' after two numbers");
        return std::nullopt;
    }
    return std::array<float, 2>{*first, *second};
}

// A path names no file when it holds a NUL.
bool names_a_file(const std::string& text) { return text.find('\0') == std::string::npos; }

constexpr std::string_view resume_names[] = {"folder", "photo", "index", "fraction"};
constexpr std::string_view window_names[] = {"position_pixels", "size", "maximized"};
constexpr std::string_view shortcut_names[] = {"key", "ctrl", "shift", "alt"};
constexpr std::string_view settings_names[] = {"last_folder", "resume",       "window",   "thumbnail_size",
                                               "inverted",    "newest_first", "shortcuts"};

// The resume point; a present but empty optional when one of its paths names no file.
std::optional<std::optional<Resume>> read_resume(JsonReader& in) {
    // The paths stay strings until every member is read, since a NUL in either drops the whole
    // resume point.
    std::string folder, photo;
    Resume resume;
    std::uint32_t seen = 0;
    const bool read = read_record(in, "resume", resume_names, seen, [&](std::size_t i) {
        switch (i) {
            case 0: return in.string(&folder);
            case 1: return in.string(&photo);
            case 2: {
                const auto index = in.unsigned_integer();
                if (index) resume.index = *index;
                return index.has_value();
            }
            default: {
                const auto fraction = in.float_number();
                if (fraction) resume.fraction = *fraction;
                return fraction.has_value();
            }
        }
    });
    // None refuses the document; the inner empty optional means a well-formed record that is left
    // out.
    if (!read || !all_seen(in, "resume", resume_names, seen)) return std::nullopt;
    if (!names_a_file(folder) || !names_a_file(photo)) return std::optional<Resume>{};
    resume.folder = fs::path(std::move(folder));
    resume.photo = fs::path(std::move(photo));
    return std::optional<Resume>{std::move(resume)};
}

std::optional<Window> read_window(JsonReader& in) {
    Window window;
    std::uint32_t seen = 0;
    const bool read = read_record(in, "window", window_names, seen, [&](std::size_t i) {
        if (i == 2) {
            const auto maximized = in.boolean();
            if (maximized) window.maximized = *maximized;
            return maximized.has_value();
        }
        const auto pair = read_pair(in);
        if (pair) (i == 0 ? window.position_pixels : window.size) = *pair;
        return pair.has_value();
    });
    if (!read || !all_seen(in, "window", window_names, seen)) return std::nullopt;
    return window;
}

std::optional<Shortcut> read_shortcut(JsonReader& in) {
    Shortcut shortcut;
    std::uint32_t seen = 0;
    const bool read = read_record(in, "a shortcut", shortcut_names, seen, [&](std::size_t i) {
        if (i == 0) return in.string(&shortcut.key);
        const auto held = in.boolean();
        if (held) (i == 1 ? shortcut.ctrl : i == 2 ? shortcut.shift : shortcut.alt) = *held;
        return held.has_value();
    });
    // No all_seen here: a shortcut lacking members keeps those of a default Shortcut, and even {}
    // or [] is accepted.
    if (!read) return std::nullopt;
    return shortcut;
}

bool names_an_action(std::string_view key) {
    return std::ranges::any_of(actions, [&](const Action& action) { return action.settings_key == key; });
}

// The map of shortcuts: an object only, each member an action key and its shortcut; a key given
// twice keeps its later entry.
bool read_shortcuts(JsonReader& in, ShortcutMap& shortcuts) {
    if (!in.take('{')) return in.fail("expected an object for shortcuts");
    if (in.take('}')) return true;
    std::size_t unknown = 0;
    for (;;) {
        std::string key;
        if (!in.member_name(&key)) return false;
        auto shortcut = read_shortcut(in);
        if (!shortcut) return false;
        const auto found = shortcuts.find(key);
        // A key already in the map, such as one given earlier in this object, takes the later
        // shortcut.
        if (found != shortcuts.end()) {
            found->second = std::move(*shortcut);
        } else if (names_an_action(key) || unknown++ < max_unknown_shortcuts) {
            shortcuts.emplace(std::move(key), std::move(*shortcut));
        }
        if (in.take('}')) return true;
        if (!in.take(',')) return in.fail("expected ',' or '}'");
    }
}

// A member that may be null: true with `present` false for null.
bool null_or(JsonReader& in, bool& present) {
    // Only a value starting with 'n' is tried as null; anything else goes to the member's own
    // reader. literal notes nothing, so a failed null such as "nul" gets its reason here.
    present = in.next_value() != 'n';
    return present || in.literal("null") || in.fail("expected a value");
}

std::optional<Settings> read_settings(JsonReader& in) {
    Settings settings;
    std::uint32_t seen = 0;
    // No member is required here: an absent one keeps its Settings default.
    const bool read = read_record(in, "the settings", settings_names, seen, [&](std::size_t i) {
        bool present = true;
        switch (i) {
            case 0: {
                if (!null_or(in, present)) return false;
                if (!present) return true;
                std::string folder;
                if (!in.string(&folder)) return false;
                // A folder holding a NUL is read and dropped, leaving last_folder empty instead of
                // refusing the file.
                if (names_a_file(folder)) settings.last_folder = fs::path(std::move(folder));
                return true;
            }
            case 1: {
                if (!null_or(in, present)) return false;
                if (!present) return true;
                auto resume = read_resume(in);
                if (!resume) return false;
                settings.resume = std::move(*resume);
                return true;
            }
            case 2: {
                if (!null_or(in, present)) return false;
                if (!present) return true;
                settings.window = read_window(in);
                return settings.window.has_value();
            }
            case 3: {
                // Any float is taken as written; read_settings_file later puts a non-finite one
                // back to the default and clamps the rest into 100 to 2400.
                const auto size = in.float_number();
                if (size) settings.thumbnail_size = *size;
                return size.has_value();
            }
            case 4:
            case 5: {
                const auto flag = in.boolean();
                if (flag) (i == 4 ? settings.inverted : settings.newest_first) = *flag;
                return flag.has_value();
            }
            default: return read_shortcuts(in, settings.shortcuts);
        }
    });
    if (!read) return std::nullopt;
    return settings;
}

}  // namespace

std::expected<Settings, std::string> parse_settings(std::string_view bytes) {
    JsonReader in(bytes);
    // A byte-order mark is no white space: the document must start with its value.
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        in.fail("a byte-order mark before the settings");
        return std::unexpected(in.failure());
    }
    auto settings = read_settings(in);
    if (!settings) return std::unexpected(in.failure());
    // Only white space may follow the top record; any other text refuses the whole file.
    in.skip_space();
    if (!in.at_end()) {
        in.fail("more text after the settings");
        return std::unexpected(in.failure());
    }
    return std::move(*settings);
}

}  // namespace tolvanex
