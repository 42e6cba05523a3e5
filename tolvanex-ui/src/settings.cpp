#include "settings.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <span>
#include <vector>

#include "common/path_text.hpp"
#include "engine/data_folder.hpp"
#include "json_writer.hpp"
#include "platform/os_error.hpp"
#include "platform/photo_file.hpp"
#include "platform/user_folders.hpp"

namespace tolvanex {

namespace fs = std::filesystem;

namespace {

// ---- Reading: the document becomes a small tree first, then the tree is checked against the
// records. The tree keeps what the JSON library's value type would lose: every member name of an
// object (a repeated name is a failure) and whether a number was written as an integer.

struct JsonValue {
    enum class Kind { null, boolean, unsigned_integer, negative_integer, real, string, array, object };
    Kind kind = Kind::null;
    bool boolean = false;
    std::uint64_t unsigned_integer = 0;
    std::int64_t negative_integer = 0;
    double real = 0;
    std::string text;                // a string's value, or a real number's digits as written
    std::vector<JsonValue> items;    // array elements, or object member values
    std::vector<std::string> names;  // object member names, one per item

    static JsonValue of(Kind kind) {
        JsonValue value;
        value.kind = kind;
        return value;
    }
};

// The records nest three containers deep (settings, shortcuts, one shortcut). Anything deeper
// is never read, so such a container is kept without its contents: the tree stays shallow
// however deep an ignored member nests.
constexpr std::size_t deepest_container = 3;

class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
public:
    JsonValue root;

    bool null() override { return add({}); }
    bool boolean(bool value) override {
        JsonValue v = JsonValue::of(JsonValue::Kind::boolean);
        v.boolean = value;
        return add(std::move(v));
    }
    bool number_integer(number_integer_t value) override {
        JsonValue v = JsonValue::of(JsonValue::Kind::negative_integer);
        v.negative_integer = value;
        return add(std::move(v));
    }
    bool number_unsigned(number_unsigned_t value) override {
        JsonValue v = JsonValue::of(JsonValue::Kind::unsigned_integer);
        v.unsigned_integer = value;
        return add(std::move(v));
    }
    bool number_float(number_float_t value, const string_t& lexeme) override {
        JsonValue v = JsonValue::of(JsonValue::Kind::real);
        v.real = value;
        v.text = lexeme;
        return add(std::move(v));
    }
    bool string(string_t& value) override {
        JsonValue v = JsonValue::of(JsonValue::Kind::string);
        v.text = std::move(value);
        return add(std::move(v));
    }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(JsonValue::Kind::object); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(JsonValue::Kind::array); }
    bool end_array() override { return close(); }
    bool key(string_t& name) override {
        if (skipped_ == 0) pending_name_ = std::move(name);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool add(JsonValue value) {
        if (skipped_ == 0) place(std::move(value));
        return true;
    }
    // Puts a value into the innermost open container (or the root) and returns where it went.
    JsonValue* place(JsonValue value) {
        if (open_.empty()) {
            root = std::move(value);
            return &root;
        }
        JsonValue& parent = *open_.back();
        if (parent.kind == JsonValue::Kind::object) parent.names.push_back(std::move(pending_name_));
        parent.items.push_back(std::move(value));
        return &parent.items.back();
    }
    bool open(JsonValue::Kind kind) {
        if (skipped_ > 0 || open_.size() == deepest_container) {
            add(JsonValue::of(kind));
            ++skipped_;
            return true;
        }
        open_.push_back(place(JsonValue::of(kind)));
        return true;
    }
    bool close() {
        if (skipped_ > 0) {
            --skipped_;
        } else {
            open_.pop_back();
        }
        return true;
    }

    // The containers being filled, outermost first. Only the last one grows, so the pointers
    // into its parent's items stay valid.
    std::vector<JsonValue*> open_;
    std::string pending_name_;
    std::size_t skipped_ = 0;  // depth inside a container whose contents are not kept
};

using Kind = JsonValue::Kind;

// The values of a record's members by their declared position, from the object form (matched by
// exact name; other names skipped) or the array form. Missing members are null pointers. None when
// a known name repeats, the array is longer than the record, or the value is neither form.
std::optional<std::vector<const JsonValue*>> record_members(const JsonValue& value,
                                                            std::span<const std::string_view> names) {
    std::vector<const JsonValue*> members(names.size(), nullptr);
    if (value.kind == Kind::array) {
        if (value.items.size() > names.size()) return std::nullopt;
        for (std::size_t i = 0; i < value.items.size(); ++i) members[i] = &value.items[i];
        return members;
    }
    if (value.kind != Kind::object) return std::nullopt;
    for (std::size_t i = 0; i < value.items.size(); ++i) {
        const auto known = std::find(names.begin(), names.end(), value.names[i]);
        if (known == names.end()) continue;
        const JsonValue*& slot = members[static_cast<std::size_t>(known - names.begin())];
        if (slot != nullptr) return std::nullopt;
        slot = &value.items[i];
    }
    return members;
}

bool all_present(const std::vector<const JsonValue*>& members) {
    return std::none_of(members.begin(), members.end(), [](const JsonValue* m) { return m == nullptr; });
}

// Any JSON number as the nearest float; beyond the float range it is infinite.
std::optional<float> read_float(const JsonValue& value) {
    switch (value.kind) {
        case Kind::unsigned_integer: return static_cast<float>(value.unsigned_integer);
        case Kind::negative_integer: return static_cast<float>(value.negative_integer);
        case Kind::real: break;
        default: return std::nullopt;
    }
    // Rounded once, from the digits as written: going through the double could round twice.
    // The JSON library writes the locale's decimal point into the digits; ours is '.'.
    std::string digits = value.text;
    for (char& c : digits) {
        if (!(c >= '0' && c <= '9') && c != '-' && c != '+' && c != 'e' && c != 'E') c = '.';
    }
    float result = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), result);
    if (error == std::errc::result_out_of_range) {
        const float magnitude = std::fabs(value.real) >= 1.0 ? std::numeric_limits<float>::infinity() : 0.0f;
        return std::signbit(value.real) ? -magnitude : magnitude;
    }
    if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return result;
}

std::optional<bool> read_bool(const JsonValue* value, bool missing) {
    if (value == nullptr) return missing;
    if (value->kind != Kind::boolean) return std::nullopt;
    return value->boolean;
}

std::optional<std::array<float, 2>> read_pair(const JsonValue& value) {
    if (value.kind != Kind::array || value.items.size() != 2) return std::nullopt;
    const auto first = read_float(value.items[0]);
    const auto second = read_float(value.items[1]);
    if (!first || !second) return std::nullopt;
    return std::array<float, 2>{*first, *second};
}

constexpr std::string_view resume_names[] = {"folder", "photo", "index", "fraction"};
constexpr std::string_view window_names[] = {"position_pixels", "size", "maximized"};
constexpr std::string_view shortcut_names[] = {"key", "ctrl", "shift", "alt"};
constexpr std::string_view settings_names[] = {"last_folder", "resume",       "window",   "thumbnail_size",
                                               "inverted",    "newest_first", "shortcuts"};

std::optional<Resume> read_resume(const JsonValue& value) {
    const auto members = record_members(value, resume_names);
    if (!members || !all_present(*members)) return std::nullopt;
    const JsonValue& folder = *(*members)[0];
    const JsonValue& photo = *(*members)[1];
    const JsonValue& index = *(*members)[2];
    const auto fraction = read_float(*(*members)[3]);
    if (folder.kind != Kind::string || photo.kind != Kind::string || index.kind != Kind::unsigned_integer || !fraction) {
        return std::nullopt;
    }
    return Resume{fs::path(folder.text), fs::path(photo.text), index.unsigned_integer, *fraction};
}

std::optional<Window> read_window(const JsonValue& value) {
    const auto members = record_members(value, window_names);
    if (!members || !all_present(*members)) return std::nullopt;
    const auto position = read_pair(*(*members)[0]);
    const auto size = read_pair(*(*members)[1]);
    const auto maximized = read_bool((*members)[2], false);
    if (!position || !size || !maximized) return std::nullopt;
    return Window{*position, *size, *maximized};
}

std::optional<Shortcut> read_shortcut(const JsonValue& value) {
    const auto members = record_members(value, shortcut_names);
    if (!members) return std::nullopt;
    Shortcut shortcut;
    if (const JsonValue* key = (*members)[0]) {
        if (key->kind != Kind::string) return std::nullopt;
        shortcut.key = key->text;
    }
    const auto ctrl = read_bool((*members)[1], false);
    const auto shift = read_bool((*members)[2], false);
    const auto alt = read_bool((*members)[3], false);
    if (!ctrl || !shift || !alt) return std::nullopt;
    shortcut.ctrl = *ctrl;
    shortcut.shift = *shift;
    shortcut.alt = *alt;
    return shortcut;
}

std::optional<Settings> read_settings(const JsonValue& value) {
    const auto members = record_members(value, settings_names);
    if (!members) return std::nullopt;
    const JsonValue* last_folder = (*members)[0];
    const JsonValue* resume = (*members)[1];
    const JsonValue* window = (*members)[2];
    const JsonValue* thumbnail_size = (*members)[3];
    const JsonValue* shortcuts = (*members)[6];
    Settings settings;
    if (last_folder != nullptr && last_folder->kind != Kind::null) {
        if (last_folder->kind != Kind::string) return std::nullopt;
        settings.last_folder = fs::path(last_folder->text);
    }
    if (resume != nullptr && resume->kind != Kind::null) {
        settings.resume = read_resume(*resume);
        if (!settings.resume) return std::nullopt;
    }
    if (window != nullptr && window->kind != Kind::null) {
        settings.window = read_window(*window);
        if (!settings.window) return std::nullopt;
    }
    if (thumbnail_size != nullptr) {
        const auto size = read_float(*thumbnail_size);
        if (!size) return std::nullopt;
        settings.thumbnail_size = *size;
    }
    const auto inverted_value = read_bool((*members)[4], false);
    const auto newest_first_value = read_bool((*members)[5], false);
    if (!inverted_value || !newest_first_value) return std::nullopt;
    settings.inverted = *inverted_value;
    settings.newest_first = *newest_first_value;
    if (shortcuts != nullptr) {
        if (shortcuts->kind != Kind::object) return std::nullopt;
        for (std::size_t i = 0; i < shortcuts->items.size(); ++i) {
            const auto shortcut = read_shortcut(shortcuts->items[i]);
            if (!shortcut) return std::nullopt;
            settings.shortcuts[shortcuts->names[i]] = *shortcut;  // a repeated action key: the later one wins
        }
    }
    return settings;
}

std::optional<std::string> read_whole_file(const fs::path& file) {
    auto opened = platform::PhotoFile::open(file);
    if (!opened) return std::nullopt;
    std::string bytes(opened->size(), '\0');
    if (!bytes.empty() &&
        !opened->read_exact_at(0, std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()))) {
        return std::nullopt;
    }
    return bytes;
}

std::optional<Settings> parse_settings(const std::string& bytes) {
    // The JSON library would skip a byte-order mark; the format does not allow one.
    if (bytes.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    TreeBuilder builder;
    try {
        if (!nlohmann::json::sax_parse(bytes, &builder)) return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return read_settings(builder.root);
}

// ---- Writing

bool writable(const fs::path& path) { return path_text(path) == path.native(); }

bool finite(const std::array<float, 2>& pair) { return std::isfinite(pair[0]) && std::isfinite(pair[1]); }

void write_path_or_null(JsonWriter& out, const std::optional<fs::path>& path) {
    if (path && writable(*path)) {
        out.string(path->native());
    } else {
        out.null();
    }
}

std::string error_text(int code) { return platform::os_error_text(code); }

// Writes all of `text` to a new file at `temp` (mode 0600, never through a link) and flushes it
// to the disk. A file it created is removed again when a later step fails.
std::expected<void, int> write_new_file(const fs::path& temp, std::string_view text) {
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(errno);
    const auto fail = [&](int code) {
        ::close(fd);
        ::unlink(temp.c_str());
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
        ::unlink(temp.c_str());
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

Settings load_settings(const fs::path& file) {
    Settings settings;
    if (auto bytes = read_whole_file(file)) {
        if (auto read = parse_settings(*bytes)) settings = std::move(*read);
    }
    if (!std::isfinite(settings.thumbnail_size)) settings.thumbnail_size = default_thumbnail_size;
    settings.thumbnail_size = std::clamp(settings.thumbnail_size, min_thumbnail_size, max_thumbnail_size);
    return settings;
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
    // To 1/1000 of a point: the float's last bits are noise of the resizing, not the user's size.
    out.number(std::isfinite(settings.thumbnail_size) ? std::round(settings.thumbnail_size * 1000.0f) / 1000.0f
                                                      : default_thumbnail_size);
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

std::expected<void, std::string> save_settings(const Settings& settings, const fs::path& file) {
    const fs::path folder = file.parent_path();
    if (!folder.empty()) {
        if (auto made = platform::create_private_directories(folder); !made) return std::unexpected(error_text(made.error()));
    }
    fs::path temp = file;
    temp.replace_extension(std::to_string(::getpid()) + ".tmp");
    const std::string text = settings_text(settings);

    // A leftover of an earlier save of this process goes first. The new file is created afresh,
    // so a link planted under that name is never followed; whatever could not be removed makes
    // the creation fail.
    ::unlink(temp.c_str());
    if (auto written = write_new_file(temp, text); !written) return std::unexpected(error_text(written.error()));
    if (::rename(temp.c_str(), file.c_str()) != 0) {
        const int code = errno;
        ::unlink(temp.c_str());
        return std::unexpected(error_text(code));
    }
    sync_folder(folder);
    return {};
}

}  // namespace tolvanex
