/*
 * Tests of the settings file. parse_settings and load_settings accept only a document that keeps
 * every rule, and otherwise give the defaults. read_settings_file also returns a notice naming the
 * broken rule and where the unread file will be kept. save_settings first moves an unread file
 * aside, then writes settings_text through a per-process temporary that replaces the file. The
 * file is limited to 1 MiB both when read and when written, and remove_stale_temporaries clears
 * temporaries left by ended processes.
 */
#include "settings/settings.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>

#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "settings/settings_reader.hpp"
#include "support/faulty_file_system.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

using namespace tolvanex;
namespace fs = std::filesystem;
using tolvanex::testing::ScopedEnv;
using tolvanex::testing::TempDir;

namespace {

// Defaults with one change applied, so expected settings can be stated in one line.
Settings with(const std::function<void(Settings&)>& change) {
    Settings settings;
    change(settings);
    return settings;
}

// Goes through a real file in a temporary folder, the same path a load at start takes.
Settings read_document(std::string_view document) {
    TempDir dir;
    return load_settings(dir.write("settings.json", document));
}

std::string file_contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Sorted, so listings compare regardless of the order the directory gives.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Moves as the system does, and then puts a folder with something in it where the moved file was.
class FolderAfterTheMove final : public tolvanex::testing::PassThroughFileSystem {
public:
    // Performs the real move, then creates a non-empty folder at the old name, so whatever the
    // save does next at that name meets a folder with content.
    std::expected<void, platform::MoveError> move_no_replace(const fs::path& from, const fs::path& to) override {
        auto moved = real().move_no_replace(from, to);
        fs::create_directories(from / "inside");
        return moved;
    }
};

const Resume sample_resume{"/photos/2024", "/photos/2024/IMG_0001.CR3", 3, 0.25f};
// Position -8, 31 in pixels, size 1240 x 820, maximized; a negative x is a valid position.
const Window sample_window{{-8.0f, 31.0f}, {1240.0f, 820.0f}, true};

// A settings record with every member set, and the exact text the writer gives for it.
Settings full_settings() {
    // Shortcuts are inserted undo first, yet full_text lists keep first, so the writer orders them
    // by action name.
    Settings s;
    s.last_folder = "/photos/2024";
    s.resume = sample_resume;
    s.window = sample_window;
    s.thumbnail_size = 312.5f;
    s.inverted = true;
    s.newest_first = true;
    s.shortcuts["undo"] = {"Backspace", false, false, false};
    s.shortcuts["keep"] = {"F5", true, true, true};
    return s;
}

// Each shortcut is written with key, ctrl, shift and alt in that order, and whole floats keep a
// trailing ".0".
constexpr const char* full_text =
    "{\n"
    "  \"last_folder\": \"/photos/2024\",\n"
    "  \"resume\": {\n"
    "    \"folder\": \"/photos/2024\",\n"
    "    \"photo\": \"/photos/2024/IMG_0001.CR3\",\n"
    "    \"index\": 3,\n"
    "    \"fraction\": 0.25\n"
    "  },\n"
    "  \"window\": {\n"
    "    \"position_pixels\": [\n"
    "      -8.0,\n"
    "      31.0\n"
    "    ],\n"
    "    \"size\": [\n"
    "      1240.0,\n"
    "      820.0\n"
    "    ],\n"
    "    \"maximized\": true\n"
    "  },\n"
    "  \"thumbnail_size\": 312.5,\n"
    "  \"inverted\": true,\n"
    "  \"newest_first\": true,\n"
    "  \"shortcuts\": {\n"
    "    \"keep\": {\n"
    "      \"key\": \"F5\",\n"
    "      \"ctrl\": true,\n"
    "      \"shift\": true,\n"
    "      \"alt\": true\n"
    "    },\n"
    "    \"undo\": {\n"
    "      \"key\": \"Backspace\",\n"
    "      \"ctrl\": false,\n"
    "      \"shift\": false,\n"
    "      \"alt\": false\n"
    "    }\n"
    "  }\n"
    "}";

// Absent optional members are written as null, and thumbnail_size defaults to 190.
constexpr const char* default_text =
    "{\n"
    "  \"last_folder\": null,\n"
    "  \"resume\": null,\n"
    "  \"window\": null,\n"
    "  \"thumbnail_size\": 190.0,\n"
    "  \"inverted\": false,\n"
    "  \"newest_first\": false,\n"
    "  \"shortcuts\": {}\n"
    "}";

}  // namespace

// Any broken rule gives the defaults for the whole document, not only for the bad member;
// well-formed unknown members are skipped. Worked clamp: thumbnail sizes 50 and -3 give 100 and
// 5000 gives 2400, while 1e39, beyond float, leaves the default 190 and keeps the other members.
TEST(LoadSettings, ReadsOnlyDocumentsThatFollowEveryRule) {
    const Settings defaults;
    const struct {
        const char* name;
        std::string document;
        Settings expected;
    } cases[] = {
        {"empty", "", defaults},
        {"whitespace", " \t\r\n ", defaults},
        {"top-level null", "null", defaults},
        {"top-level number", "3", defaults},
        {"top-level string", "\"settings\"", defaults},
        {"empty object", "{}", defaults},
        {"padded object", " \r\n{\"inverted\": true}\n\t ", with([](Settings& s) { s.inverted = true; })},
        {"byte-order mark", "\xEF\xBB\xBF{\"inverted\": true}", defaults},
        {"size 300", R"({"thumbnail_size": 300})", with([](Settings& s) { s.thumbnail_size = 300.0f; })},
        {"size 50", R"({"thumbnail_size": 50})", with([](Settings& s) { s.thumbnail_size = 100.0f; })},
        {"size 5000", R"({"thumbnail_size": 5000})", with([](Settings& s) { s.thumbnail_size = 2400.0f; })},
        {"size -3", R"({"thumbnail_size": -3})", with([](Settings& s) { s.thumbnail_size = 100.0f; })},
        {"size 1e39", R"({"thumbnail_size": 1e39, "inverted": true})", with([](Settings& s) { s.inverted = true; })},
        {"size -1e39", R"({"thumbnail_size": -1e39})", defaults},
        {"size 250.75", R"({"thumbnail_size": 250.75})", with([](Settings& s) { s.thumbnail_size = 250.75f; })},
        {"size as text", R"({"thumbnail_size": "300"})", defaults},
        {"array form, three elements", R"(["/photos", null, null])",
         with([](Settings& s) { s.last_folder = "/photos"; })},
        {"array form, all seven",
         R"(["/p", ["/p", "/p/a.jpg", 3, 0.25], [[-8, 31], [1240, 820], true], 300, true, true,
             {"keep": ["X", true]}])",
         with([](Settings& s) {
             // The array form is positional: folder, resume, window, thumbnail size, inverted,
             // newest first and shortcuts, with the window as [position, size, maximized].
             s.last_folder = "/p";
             s.resume = Resume{"/p", "/p/a.jpg", 3, 0.25f};
             s.window = sample_window;
             s.thumbnail_size = 300.0f;
             s.inverted = true;
             s.newest_first = true;
             // ["X", true] sets the key and ctrl; flags not given stay false.
             s.shortcuts["keep"] = {"X", true, false, false};
         })},
        {"array form, eight elements", R"([null, null, null, 300, false, false, {}, 1])", defaults},
        {"unknown members of every kind", R"({"x": {"a": [1, {"b": null}]}, "y": [], "z": -1.5e3, "newest_first": true})",
         with([](Settings& s) { s.newest_first = true; })},
        {"unknown member, malformed", R"({"x": [1,, 2], "newest_first": true})", defaults},
        {"unknown member nested deeply",
         "{\"x\": " + std::string(100000, '[') + std::string(100000, ']') + ", \"inverted\": true}",
         with([](Settings& s) { s.inverted = true; })},
        {"names match case-sensitively", R"({"Inverted": true})", defaults},
        {"a member twice", R"({"inverted": true, "inverted": true})", defaults},
        {"a shortcut's key twice", R"({"shortcuts": {"keep": {"key": "A", "key": "B"}}})", defaults},
        {"an action twice: the later wins", R"({"shortcuts": {"keep": {"key": "A"}, "keep": {"key": "B"}}})",
         with([](Settings& s) { s.shortcuts["keep"] = {"B"}; })},
        {"resume without fraction",
         R"({"thumbnail_size": 300, "resume": {"folder": "/p", "photo": "/p/a.jpg", "index": 1},
             "shortcuts": {"keep": {"key": "A"}}})",
         defaults},
        {"resume in either form",
         R"({"resume": {"fraction": 0.5, "index": 7, "photo": "/p/b.jpg", "folder": "/p", "extra": 1}})",
         with([](Settings& s) { s.resume = Resume{"/p", "/p/b.jpg", 7, 0.5f}; })},
        {"resume fraction out of range is kept",
         R"({"resume": ["/p", "/p/b.jpg", 0, 1e39]})",
         with([](Settings& s) { s.resume = Resume{"/p", "/p/b.jpg", 0, std::numeric_limits<float>::infinity()}; })},
        {"resume array too short", R"({"resume": ["/p", "/p/b.jpg", 0]})", defaults},
        {"resume array too long", R"({"resume": ["/p", "/p/b.jpg", 0, 0.5, 1]})", defaults},
        {"index -1", R"({"resume": ["/p", "/p/b.jpg", -1, 0.5]})", defaults},
        {"index 3.0", R"({"resume": ["/p", "/p/b.jpg", 3.0, 0.5]})", defaults},
        {"index 1e2", R"({"resume": ["/p", "/p/b.jpg", 1e2, 0.5]})", defaults},
        {"index beyond 64 bits", R"({"resume": ["/p", "/p/b.jpg", 18446744073709551616, 0.5]})", defaults},
        {"index at 64 bits",
         R"({"resume": ["/p", "/p/b.jpg", 18446744073709551615, 0.5]})",
         with([](Settings& s) { s.resume = Resume{"/p", "/p/b.jpg", 18446744073709551615u, 0.5f}; })},
        {"window array of two", R"({"window": [[0, 0], [1240, 820]], "inverted": true})", defaults},
        {"window object",
         R"({"window": {"maximized": true, "size": [1240.0, 820], "position_pixels": [-8, 31]}})",
         with([](Settings& s) { s.window = sample_window; })},
        {"window without maximized", R"({"window": {"size": [1240, 820], "position_pixels": [-8, 31]}})", defaults},
        {"maximized 0", R"({"window": [[0, 0], [1240, 820], 0]})", defaults},
        {"three position numbers", R"({"window": [[0, 0, 0], [1240, 820], false]})", defaults},
        {"one size number", R"({"window": [[0, 0], [1240], false]})", defaults},
        {"window null", R"({"window": null, "resume": null, "last_folder": null})", defaults},
        {"shortcut as empty object and empty array", R"({"shortcuts": {"keep": {}, "undo": []}})",
         with([](Settings& s) {
             // An empty object and an empty array each give a default shortcut, and it is kept
             // under its action name.
             s.shortcuts["keep"] = {};
             s.shortcuts["undo"] = {};
         })},
        {"shortcut with unknown member",
         R"({"shortcuts": {"zoom": {"key": "Z", "meta": true, "shift": true}}})",
         with([](Settings& s) { s.shortcuts["zoom"] = {"Z", false, true, false}; })},
        {"shortcut array too long", R"({"shortcuts": {"zoom": ["Z", false, false, false, false]}})", defaults},
        {"shortcut key not text", R"({"shortcuts": {"zoom": {"key": 5}}})", defaults},
        {"shortcut flag as array", R"({"shortcuts": {"zoom": {"key": "Z", "ctrl": [true]}}})", defaults},
        {"shortcut flag as object", R"({"shortcuts": {"zoom": ["Z", {}]}})", defaults},
        {"shortcut with nested unknown member",
         R"({"shortcuts": {"zoom": {"x": [[1]], "key": "Z", "y": {"z": {}}, "alt": true}}})",
         with([](Settings& s) { s.shortcuts["zoom"] = {"Z", false, false, true}; })},
        {"shortcuts null", R"({"shortcuts": null})", defaults},
        {"shortcuts as array", R"({"shortcuts": []})", defaults},
        {"other action keys are kept", R"({"shortcuts": {"not_an_action": ["Q"]}})",
         with([](Settings& s) { s.shortcuts["not_an_action"] = {"Q"}; })},
        {"trailing text", R"({"inverted": true} x)", defaults},
        {"a second document", R"({"inverted": true} {})", defaults},
        {"trailing whitespace", "{\"inverted\": true} \n\r\n\t", with([](Settings& s) { s.inverted = true; })},
        {"lone high surrogate", R"({"last_folder": "/p\ud800"})", defaults},
        {"lone low surrogate", R"({"last_folder": "/p\udc00x"})", defaults},
        {"reversed surrogates", R"({"last_folder": "\udc00\ud800"})", defaults},
        {"surrogate pair", R"({"last_folder": "/p\ud83d\ude00"})",
         with([](Settings& s) { s.last_folder = "/p\xF0\x9F\x98\x80"; })},
        {"every escape", R"({"last_folder": "\"\\\/\b\f\n\r\t\u00e9"})",
         with([](Settings& s) { s.last_folder = "\"\\/\b\f\n\r\t\xC3\xA9"; })},
        {"raw control character", "{\"last_folder\": \"/p\x01\"}", defaults},
        {"invalid UTF-8", "{\"last_folder\": \"/p\xFF\"}", defaults},
        {"folder as number", R"({"last_folder": 3})", defaults},
        {"inverted as 1", R"({"inverted": 1})", defaults},
        {"comment", "{\"inverted\": true /* no */}", defaults},
    };
    // One loop runs every case, so the case name is printed on failure.
    for (const auto& c : cases) EXPECT_EQ(read_document(c.document), c.expected) << c.name;
}

TEST(LoadSettings, RoundsEachNumberOnceToTheNearestFloat) {
    // Halfway between 0.5 and the next float, plus a little: read through a double first, this
    // would land exactly on the midpoint and round down to 0.5.
    const Settings settings =
        read_document(R"({"resume": ["/p", "/p/a.jpg", 0, 0.50000002980232238769531250001]})");
    ASSERT_TRUE(settings.resume);
    // The value just above 0.5 must come out, which shows the decimal text is rounded once,
    // straight to float.
    EXPECT_EQ(settings.resume->fraction, std::nextafter(0.5f, 1.0f));

    // -1e-60 is far below the smallest float, so it rounds to zero, and the sign survives as -0.0.
    const Settings tiny = read_document(R"({"resume": ["/p", "/p/a.jpg", 0, -1e-60]})");
    ASSERT_TRUE(tiny.resume);
    EXPECT_EQ(tiny.resume->fraction, 0.0f);
    EXPECT_TRUE(std::signbit(tiny.resume->fraction));
}

// The reason a person reads in the notice, to find the typo in their file.
TEST(LoadSettings, SaysWhichRuleADocumentBreaksAndWhere) {
    // Columns count characters from 1. Worked case: in {"thumbnail_size": 300.0, oops the brace is
    // column 1, the name ends at 17, 300.0 spans 20 to 24, and the 'o' of oops is at 27. Errors
    // inside a string point at the character concerned: column 18 is the backslash of a bad
    // escape.
    const struct {
        std::string document;
        const char* reason;
    } cases[] = {
        {R"({"thumbnail_size": 300.0, oops)", "line 1, column 27: expected a member name"},
        {"", "line 1, column 1: expected an object or an array for the settings"},
        {"\xEF\xBB\xBF{}", "line 1, column 1: a byte-order mark before the settings"},
        {"{\n  \"thumbnail_size\": 300,\n  \"inverted\": 1\n}", "line 3, column 15: expected true or false"},
        {R"({"inverted": true, "inverted": true})", "line 1, column 31: \"inverted\" a second time in the settings"},
        // Columns count characters: the two bytes of "ö" are one.
        {"{\"last_folder\": \"/ph\xC3\xB6tos/caf\xE9\"}", "line 1, column 29: a string that is not valid UTF-8"},
        {R"({"last_folder": "\ud800"})", "line 1, column 18: an escape of an unpaired surrogate"},
        {R"({"last_folder": "\q"})", "line 1, column 18: an unknown escape in a string"},
        {"{\"last_folder\": \"/p\x01\"}", "line 1, column 20: a control character in a string"},
        {R"({"last_folder": "/p)", "line 1, column 20: a string without its closing quotation mark"},
        {R"({"resume": {"folder": "/p", "photo": "/p/a", "index": 1}})", "line 1, column 57: resume without \"fraction\""},
        {R"({"resume": ["/p", "/p/a", -1, 0]})", "line 1, column 27: expected a whole number of 0 or more"},
        {R"({"resume": ["/p", "/p/a", 18446744073709551616, 0]})", "line 1, column 27: a whole number beyond 64 bits"},
        {R"({"window": [[0, 0], [1, 2], true, 4]})", "line 1, column 34: more than 3 values for window"},
        {R"({"window": {"position_pixels": [1, 2, 3]}})", "line 1, column 37: expected ']' after two numbers"},
        {R"([null, null, null, 300, false, false, {}, 1])", "line 1, column 42: more than 7 values for the settings"},
        {R"({"shortcuts": null})", "line 1, column 15: expected an object for shortcuts"},
        {R"({"shortcuts": {"keep": {"key": "K", "ctrl": 1}}})", "line 1, column 45: expected true or false"},
        {R"({"thumbnail_size": 190.})", "line 1, column 24: a number without digits after its decimal point"},
        {R"({"x": [1,, 2]})", "line 1, column 10: expected a value"},
        {R"({"x": {"a" 1}})", "line 1, column 12: expected ':' after a member name"},
        {R"({"inverted": true} x)", "line 1, column 20: more text after the settings"},
    };
    for (const auto& c : cases) {
        // parse_settings works on the text alone and returns the reason as its error; the
        // file-level notice wraps that reason.
        const auto parsed = parse_settings(c.document);
        ASSERT_FALSE(parsed.has_value()) << c.document;
        EXPECT_EQ(parsed.error(), c.reason) << c.document;
    }
}

// Whatever has the name and was not read as settings is the person's own: the notice says why it
// was not read and where it will be kept, and the save keeps it there before it writes.
TEST(SaveSettings, KeepsAsideWhatWasNotReadBeforeReplacingIt) {
    // A document cut off after a comma, so column 27 expects a member name.
    const std::string typo = R"({"thumbnail_size": 300.0, oops)";
    // The 22 bytes of {"thumbnail_size": 300, plus 2,200,000 spaces and the closing brace, make
    // 2200023 bytes, the number the notice gives.
    const std::string large = R"({"thumbnail_size": 300)" + std::string(2'200'000, ' ') + "}";
    // A lone 0xE9 byte is not valid UTF-8, so the reader stops at that character, column 22.
    const std::string latin1 = "{\"last_folder\": \"/caf\xE9\"}";
    // Builds a check that the kept file holds exactly these bytes; bytes is captured by value, so
    // each case owns its copy.
    const auto holds = [](const std::string& bytes) {
        return [bytes](const TempDir&, const fs::path& kept) { EXPECT_EQ(file_contents(kept), bytes); };
    };
    const struct {
        const char* name;
        std::function<void(const TempDir&)> make;  // puts something at the name "settings.json"
        std::string reason;
        const char* kept_as;
        std::function<void(const TempDir&, const fs::path&)> check;  // what was kept, and where
    } cases[] = {
        {"a typo", [&](const TempDir& dir) { dir.write("settings.json", typo); },
         "line 1, column 27: expected a member name", "settings.json.unreadable", holds(typo)},
        {"more than 1 MiB", [&](const TempDir& dir) { dir.write("settings.json", large); },
         "it holds 2200023 bytes, more than 1 MiB", "settings.json.unreadable", holds(large)},
        {"not UTF-8", [&](const TempDir& dir) { dir.write("settings.json", latin1); },
         "line 1, column 22: a string that is not valid UTF-8", "settings.json.unreadable", holds(latin1)},
        {"a folder", [](const TempDir& dir) { dir.write("settings.json/notes.txt", "a person's notes"); },
         "it is a folder", "settings.json.unreadable",
         [](const TempDir&, const fs::path& kept) { EXPECT_EQ(file_contents(kept / "notes.txt"), "a person's notes"); }},
        {"a FIFO", [](const TempDir& dir) { ASSERT_EQ(mkfifo((dir / "settings.json").c_str(), 0600), 0); },
         "it is not a regular file", "settings.json.unreadable",
         [](const TempDir&, const fs::path& kept) { EXPECT_TRUE(fs::is_fifo(fs::symlink_status(kept))); }},
        {"a link that leads nowhere",
         [](const TempDir& dir) { fs::create_symlink("nowhere.json", dir / "settings.json"); },
         platform::os_error_text(ENOENT), "settings.json.unreadable",
         [](const TempDir&, const fs::path& kept) { EXPECT_EQ(fs::read_symlink(kept), "nowhere.json"); }},
        {"the first names taken",
         [](const TempDir& dir) {
             dir.write("settings.json", "{oops");
             dir.write("settings.json.unreadable", "kept by an earlier run");
             // A dangling link still takes the name, so .2 is skipped and the file goes to .3; the
             // numbering goes from the bare .unreadable straight to .2.
             fs::create_symlink("anywhere", dir / "settings.json.unreadable.2");
         },
         "line 1, column 2: expected a member name", "settings.json.unreadable.3",
         [](const TempDir& dir, const fs::path& kept) {
             EXPECT_EQ(file_contents(kept), "{oops");
             EXPECT_EQ(file_contents(dir / "settings.json.unreadable"), "kept by an earlier run");
             EXPECT_EQ(fs::read_symlink(dir / "settings.json.unreadable.2"), "anywhere");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path file = dir / "settings.json";
        c.make(dir);
        // The listing expected after the save: what was there, with settings.json written anew,
        // plus the aside name.
        std::vector<std::string> after = names_in(dir.path());
        after.push_back(c.kept_as);
        std::sort(after.begin(), after.end());

        const LoadedSettings loaded = read_settings_file(file);
        // Whatever the reason, loading gives plain defaults; the reason and the aside name appear
        // only in the notice.
        EXPECT_EQ(loaded.settings, Settings{});
        EXPECT_EQ(loaded.notice, "The settings file " + file.string() + " was not read: " + c.reason +
                                     ". The defaults are used; before the settings are saved, the file is kept as " +
                                     c.kept_as + ".");

        const Settings changed = with([](Settings& s) { s.last_folder = "/photos/2024"; });
        // The first save moves the unread object to its aside name and then writes the new file.
        ASSERT_TRUE(save_settings(changed, file).has_value());
        const LoadedSettings read_back = read_settings_file(file);
        EXPECT_EQ(read_back.notice, std::nullopt);
        EXPECT_EQ(read_back.settings, changed);
        // Kept whole under its new name, the others untouched, nothing else left.
        EXPECT_EQ(names_in(dir.path()), after);
        c.check(dir, dir / c.kept_as);

        // Read as settings now: the next save replaces it and keeps nothing more.
        ASSERT_TRUE(save_settings(Settings{}, file).has_value());
        EXPECT_EQ(names_in(dir.path()), after);
    }
}

// With every name to keep it aside taken, no save can keep the file, so none replaces it: the
// notice says so, and why.
TEST(SaveSettings, WithEveryAsideNameTakenTheNoticeSaysNothingWillBeSaved) {
    // Aside names run from settings.json.unreadable through .2 to .1000, a thousand in all. With
    // all of them taken, the load already says in its notice that no save will succeed.
    TempDir dir;
    const fs::path file = dir / "settings.json";
    dir.write("settings.json", "{oops");
    dir.write("settings.json.unreadable", "kept by an earlier run");
    // Fills .2 to .1000; together with the bare .unreadable written above, every aside name is
    // taken.
    for (int n = 2; n <= 1000; ++n) dir.write("settings.json.unreadable." + std::to_string(n), std::to_string(n));
    const std::vector<std::string> names = names_in(dir.path());

    const LoadedSettings loaded = read_settings_file(file);
    EXPECT_EQ(loaded.settings, Settings{});
    EXPECT_EQ(loaded.notice, "The settings file " + file.string() +
                                 " was not read: line 1, column 2: expected a member name. The defaults are used, "
                                 "and the settings will not be saved: the file is kept aside first, and every name "
                                 "for it, settings.json.unreadable to settings.json.unreadable.1000, is taken. Free "
                                 "one of them to have them saved.");
    // The save fails and changes nothing: the listing, the unread file and the aside files stay as
    // they were.
    EXPECT_FALSE(save_settings(with([](Settings& s) { s.inverted = true; }), file).has_value());
    EXPECT_EQ(names_in(dir.path()), names);
    EXPECT_EQ(file_contents(file), "{oops");
    EXPECT_EQ(file_contents(dir / "settings.json.unreadable.1000"), "1000");

    // Once a name is free, the save keeps the file there.
    fs::rename(dir / "settings.json.unreadable.500", dir / "elsewhere");
    ASSERT_TRUE(save_settings(Settings{}, file).has_value());
    EXPECT_EQ(file_contents(dir / "settings.json.unreadable.500"), "{oops");
}

// Missing files, folders and FIFOs give the defaults. The FIFO has no writer, so a plain open of
// it for reading would wait for one.
TEST(LoadSettings, FilesThatCannotBeReadGiveTheDefaults) {
    TempDir dir;
    const Settings defaults;
    EXPECT_EQ(load_settings(dir / "missing.json"), defaults);
    fs::create_directory(dir / "folder.json");
    EXPECT_EQ(load_settings(dir / "folder.json"), defaults);
    ASSERT_EQ(mkfifo((dir / "fifo.json").c_str(), 0600), 0);
    EXPECT_EQ(load_settings(dir / "fifo.json"), defaults);  // never blocks on a FIFO
}

// NUL outside a string gives the defaults. An escaped NUL inside a path drops only that member,
// while a shortcut key keeps it. Numbers beyond the double range are handled like those beyond the
// float range, and malformed ignored members still reject the document.
TEST(LoadSettings, HostileDocumentsKeepWhatTheFormatAllows) {
    using namespace std::string_literals;
    const float infinity = std::numeric_limits<float>::infinity();
    const auto inverted = with([](Settings& s) { s.inverted = true; });
    // 200,000 nested brackets in a member that is skipped must still be read through without
    // failing.
    const std::string deep = std::string(200'000, '[') + std::string(200'000, ']');
    const struct {
        const char* name;
        std::string document;
        Settings expected;
    } cases[] = {
        {"NUL after the document", "{\"inverted\": true}\0garbage"s, Settings{}},
        {"NUL before the document", "\0{\"inverted\": true}"s, Settings{}},
        {"NUL in the last folder", R"({"last_folder": "/photos\u0000/elsewhere", "inverted": true})", inverted},
        {"NUL in a resume photo", R"({"resume": ["/p", "/p/a.jpg\u0000", 0, 0.5], "inverted": true})", inverted},
        {"NUL in a shortcut key is kept",
         R"({"shortcuts": {"keep": {"key": "K\u0000"}}})",
         with([](Settings& s) { s.shortcuts["keep"] = {"K"s + '\0'}; })},
        {"size beyond the double range", R"({"thumbnail_size": 1e400, "inverted": true})", inverted},
        {"size below minus the double range", R"([null, null, null, -1e400, true])", inverted},
        {"fraction beyond the double range", R"({"resume": ["/p", "/p/a.jpg", 2, 1e400]})",
         with([&](Settings& s) { s.resume = Resume{"/p", "/p/a.jpg", 2, infinity}; })},
        {"index -0", R"({"resume": ["/p", "/p/a.jpg", -0, 0.5]})",
         with([](Settings& s) { s.resume = Resume{"/p", "/p/a.jpg", 0, 0.5f}; })},
        {"index beyond 64 bits", R"({"resume": ["/p", "/p/a.jpg", 18446744073709551616, 0.5]})", Settings{}},
        {"index -1", R"({"resume": ["/p", "/p/a.jpg", -1, 0.5]})", Settings{}},
        {"deep ignored member", "{\"x\": " + deep + ", \"inverted\": true}", inverted},
        {"mismatched brackets in an ignored member", R"({"x": [1, {"a": 2]}, "inverted": true})", Settings{}},
        {"trailing comma in an ignored member", R"({"x": [1, 2,], "inverted": true})", Settings{}},
        {"unpaired surrogate escape", R"({"last_folder": "\ud800x"})", Settings{}},
        {"escaped pair", R"({"last_folder": "/\ud83d\ude00"})",
         with([](Settings& s) { s.last_folder = "/\xF0\x9F\x98\x80"; })},
        {"overlong UTF-8", "{\"last_folder\": \"/\xC0\xAF\"}", Settings{}},
        {"number with a leading zero", R"({"thumbnail_size": 0190})", Settings{}},
        {"number without digits after the point", R"({"thumbnail_size": 190.})", Settings{}},
    };
    for (const auto& c : cases) EXPECT_EQ(read_document(c.document), c.expected) << c.name;
}

// Keys of another version or of a hand edit: kept and written back, every one of them, or, when
// there are more than a file of the size limit could hold, the file is left as it is.
TEST(SaveSettings, WritesBackEveryShortcutThatNamesNoActionOrLeavesTheFile) {
    // Builds a document with the given number of unknown action names, x0, x1 and so on, bound to
    // F1 to F12 in turn, followed by a known "keep". The last one, x(n - 1), gets F12 for n = 3000
    // and for n = 9000, since 2999 and 8999 both leave 11 modulo 12.
    const auto document_of = [](int unknown) {
        std::string document = R"({"thumbnail_size": 300, "shortcuts": {)";
        for (int i = 0; i < unknown; ++i) document += "\"x" + std::to_string(i) + "\": [\"F" + std::to_string(i % 12 + 1) + "\"], ";
        return document + R"("keep": ["Q"]}})";
    };
    const struct {
        int unknown;
        bool saved;
    } cases[] = {{3'000, true}, {9'000, true}, {50'000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unknown);
        TempDir dir;
        const std::string document = document_of(c.unknown);
        // Stays under the read limit, so loading reads the document instead of refusing it for its
        // size.
        ASSERT_LT(document.size(), max_settings_file_size);
        const fs::path file = dir.write("settings.json", document);
        Settings settings = load_settings(file);
        EXPECT_EQ(settings.thumbnail_size, 300.0f);
        EXPECT_EQ(settings.shortcuts.at("keep"), Shortcut{"Q"});
        // Whatever the file holds, the loaded map has at most max_unknown_shortcuts + 1 entries.
        EXPECT_LE(settings.shortcuts.size(), max_unknown_shortcuts + 1);
        settings.shortcuts["undo"] = Shortcut{"U"};
        const auto saved = save_settings(settings, file);
        if (c.saved) {
            ASSERT_TRUE(saved.has_value()) << saved.error();
            const Settings read_back = load_settings(file);
            // Every unknown name comes back, plus keep and the added undo.
            EXPECT_EQ(read_back.shortcuts.size(), static_cast<std::size_t>(c.unknown) + 2);
            EXPECT_EQ(read_back, settings);
            EXPECT_EQ(read_back.shortcuts.at("x" + std::to_string(c.unknown - 1)), Shortcut{"F12"});
        } else {
            // With 50,000 names the save is refused with settings_too_large, and the file is left
            // byte for byte.
            ASSERT_FALSE(saved.has_value());
            EXPECT_EQ(saved.error(), settings_too_large);
            EXPECT_EQ(file_contents(file), document);
        }
    }
}

// Adding one default shortcut, even under an empty name, grows the text by at least
// min_written_shortcut bytes, so the constant is a true lower bound on each shortcut's written
// size.
TEST(SettingsText, EachShortcutTakesAtLeastItsLeastWrittenSize) {
    Settings settings;
    std::size_t before = settings_text(settings).size();
    for (const char* key : {"", "a", "keep"}) {
        settings.shortcuts[key] = Shortcut{};
        const std::size_t after = settings_text(settings).size();
        EXPECT_GE(after - before, min_written_shortcut) << key;
        before = after;
    }
}

TEST(LoadSettings, RefusesAFileAboveOneMebibyteWithoutReadingIt) {
    TempDir dir;
    const fs::path file = dir / "settings.json";
    // Sparse: 64 GB that take no room; a read of them would take the program down.
    {
        std::ofstream out(file);
        out << R"({"inverted": true})";
    }
    // 64 << 30 is 68719476736 bytes, the size the notice reports; the size alone decides, and the
    // content is not read.
    fs::resize_file(file, 64ull << 30);
    LoadedSettings loaded = read_settings_file(file);
    EXPECT_EQ(loaded.settings, Settings{});
    ASSERT_TRUE(loaded.notice);
    EXPECT_EQ(*loaded.notice, "The settings file " + file.string() +
                                  " was not read: it holds 68719476736 bytes, more than 1 MiB. The defaults are used; "
                                  "before the settings are saved, the file is kept as settings.json.unreadable.");

    // Through a link, and just above the limit.
    fs::create_symlink(file, dir / "link.json");
    // The size is taken through the link, from the file it points to.
    EXPECT_TRUE(read_settings_file(dir / "link.json").notice);
    // (1 << 20) + 1 bytes is one byte above the limit and is already refused.
    fs::resize_file(file, (1 << 20) + 1);
    EXPECT_TRUE(read_settings_file(file).notice);

    // At the limit the file is read.
    fs::resize_file(file, 1 << 20);
    {
        std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
        // The 18 bytes of {"inverted": true} stay. The zero bytes that resize_file added are
        // overwritten with spaces, because a NUL after the document would make it invalid.
        out.seekp(18);
        out << std::string((1 << 20) - 18, ' ');
    }
    // Exactly 1 << 20 bytes is accepted and read.
    loaded = read_settings_file(file);
    EXPECT_FALSE(loaded.notice);
    EXPECT_TRUE(loaded.settings.inverted);
}

TEST(RemoveStaleTemporaries, RemovesOnlyOldOnesOfEndedProcesses) {
    TempDir dir;
    // Forks a child that exits at once and reaps it, giving a process id whose process is known to
    // have ended.
    const auto ended_process = [] {
        const pid_t pid = fork();
        if (pid == 0) _exit(0);
        waitpid(pid, nullptr, 0);
        return pid;
    };
    const pid_t ended = ended_process();
    // A process this system cannot see (another PID namespace, another machine on the same home
    // folder) looks ended: only the age of its file tells that its save is long over.
    const pid_t unseen = ended_process();
    ASSERT_GT(ended, 0);
    ASSERT_GT(unseen, 0);
    // Only a file named settings.<pid>.tmp that belongs to an ended process and is older than the
    // cut-off is removed. The unseen process's file has also ended but is fresh. The own and
    // parent ids are alive, and a non-numeric id or another prefix does not match.
    const struct {
        std::string name;
        bool old;
        bool removed;
    } cases[] = {
        {"settings." + std::to_string(ended) + ".tmp", true, true},
        {"settings." + std::to_string(unseen) + ".tmp", false, false},
        {"settings." + std::to_string(getpid()) + ".tmp", true, false},
        {"settings." + std::to_string(getppid()) + ".tmp", true, false},
        {"settings.12ab.tmp", true, false},
        {"other." + std::to_string(ended) + ".tmp", true, false},
    };
    // Two hours back, given to both the access and the modification time.
    const std::time_t two_hours_ago = std::time(nullptr) - 2 * 60 * 60;
    for (const auto& c : cases) {
        const fs::path file = dir.write(c.name, "half a save");
        const timespec times[2] = {{two_hours_ago, 0}, {two_hours_ago, 0}};
        if (c.old) {
            ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
        }
    }
    // Given the settings file's path, it looks for temporaries in the same folder.
    remove_stale_temporaries(dir / "settings.json");
    for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
}

// The writer's output is byte for byte the texts above, with no final newline.
TEST(SettingsText, WritesTheFixedLayout) {
    EXPECT_EQ(settings_text(Settings{}), default_text);
    EXPECT_EQ(settings_text(full_settings()), full_text);
}

TEST(SettingsText, EscapesPathsAndKeys) {
    Settings s;
    s.last_folder = "C:\\Photos\\\"best\"\t\x01 \xC3\xA9t\xC3\xA9";
    s.shortcuts["we\"ird"] = {"\\"};
    const std::string text = settings_text(s);
    EXPECT_NE(text.find(R"("last_folder": "C:\\Photos\\\"best\"\t\u0001 )" "\xC3\xA9t\xC3\xA9\""), std::string::npos)
        << text;
    EXPECT_NE(text.find(R"("we\"ird": {)" "\n      " R"("key": "\\",)"), std::string::npos) << text;
}

// A member that could not be read back is left out of the text, while the rest is still written
// and the save succeeds. This covers a path that is not UTF-8 or that encodes a surrogate, and a
// non-finite resume fraction or window value. It also covers a non-finite thumbnail size, which
// reads back as the default.
TEST(SettingsText, LeavesOutWhatCouldNotBeReadBack) {
    // The bytes 0xFF and 0xFE never occur in UTF-8.
    const std::string invalid = "/photos/\xFF\xFE";
    const struct {
        const char* name;
        Settings written;
        Settings read;
    } cases[] = {
        {"folder not UTF-8",
         with([&](Settings& s) {
             s.last_folder = invalid;
             s.resume = sample_resume;
         }),
         with([](Settings& s) { s.resume = sample_resume; })},
        {"resume folder not UTF-8",
         with([&](Settings& s) {
             s.resume = Resume{invalid, "/p/a.jpg", 1, 0.5f};
             s.inverted = true;
         }),
         with([](Settings& s) { s.inverted = true; })},
        {"resume photo not UTF-8",
         with([&](Settings& s) {
             s.resume = Resume{"/p", invalid + "a.jpg", 1, 0.5f};
             s.last_folder = "/p";
         }),
         with([](Settings& s) { s.last_folder = "/p"; })},
        {"encoded surrogate", with([](Settings& s) { s.last_folder = "/p/\xED\xA0\x80"; }), Settings{}},
        {"fraction not finite",
         with([](Settings& s) {
             s.resume = Resume{"/p", "/p/a.jpg", 1, std::numeric_limits<float>::infinity()};
             s.window = sample_window;
         }),
         with([](Settings& s) { s.window = sample_window; })},
        {"window not finite",
         with([](Settings& s) {
             s.window = Window{{std::nanf(""), 0.0f}, {1240.0f, 820.0f}, false};
             s.shortcuts["keep"] = {"Q"};
         }),
         with([](Settings& s) { s.shortcuts["keep"] = {"Q"}; })},
        {"size not finite", with([](Settings& s) { s.thumbnail_size = std::numeric_limits<float>::infinity(); }),
         Settings{}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path file = dir / "settings.json";
        // Each save succeeds even though one member is dropped.
        ASSERT_TRUE(save_settings(c.written, file).has_value()) << c.name;
        EXPECT_EQ(load_settings(file), c.read) << c.name;
    }
}

// Adds edge values: 0.1f, which has no exact decimal, 1e-7 in exponent form, the most negative
// finite float, and an empty shortcut. The read-back must be equal, and the file must be exactly
// settings_text.
TEST(SaveSettings, RoundTripsEveryMember) {
    TempDir dir;
    const fs::path file = dir / "settings.json";
    Settings s = full_settings();
    s.last_folder = "C:\\Photos \xE2\x80\xA6";
    s.resume->fraction = 0.1f;
    s.window->position_pixels = {1e-7f, -3.4028235e38f};
    s.shortcuts["open_source"] = {};
    ASSERT_TRUE(save_settings(s, file).has_value());
    EXPECT_EQ(load_settings(file), s);
    EXPECT_EQ(file_contents(file), settings_text(s));
}

// Missing folders are created with mode 0700 and the file with 0600, and no temporary remains
// beside it.
TEST(SaveSettings, CreatesMissingFoldersForTheUserAlone) {
    TempDir dir;
    const fs::path file = dir / "a/b/settings.json";
    ASSERT_TRUE(save_settings(Settings{}, file).has_value());
    EXPECT_EQ(file_contents(file), default_text);
    for (const fs::path& folder : {dir / "a", dir / "a/b"}) {
        struct stat st;
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    }
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(names_in(dir / "a/b"), std::vector<std::string>{"settings.json"});
}

// A leftover temporary under this process's own id is replaced. A link found under the temporary
// name is removed, not followed, so its target keeps its text.
TEST(SaveSettings, ReplacesTheFileAndItsOwnLeftovers) {
    TempDir dir;
    const fs::path file = dir / "settings.json";
    // Temporaries are named settings.<pid>.tmp.
    const std::string temp_name = "settings." + std::to_string(getpid()) + ".tmp";
    dir.write("settings.json", R"({"inverted": true})");
    dir.write(temp_name, "half a save");
    ASSERT_TRUE(save_settings(Settings{}, file).has_value());
    EXPECT_EQ(file_contents(file), default_text);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});

    // A link planted under the temporary name is removed, never written through.
    const fs::path outside = dir.write("outside.txt", "keep me");
    fs::create_symlink(outside, dir / temp_name);
    ASSERT_TRUE(save_settings(full_settings(), file).has_value());
    EXPECT_EQ(file_contents(outside), "keep me");
    EXPECT_EQ(file_contents(file), full_text);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"outside.txt", "settings.json"}));
}

// Each failure leaves the old file as it was and no temporary behind. Errors carry the system text
// with "(os error N)", for example 20 for a parent that is not a folder.
TEST(SaveSettings, AFailedSaveLeavesTheOldFileAndNoTemporary) {
    TempDir dir;
    const std::string temp_name = "settings." + std::to_string(getpid()) + ".tmp";

    // The parent folder is a regular file.
    const fs::path blocker = dir.write("blocker", "not a folder");
    auto saved = save_settings(Settings{}, blocker / "settings.json");
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), "Not a directory (os error 20)");
    EXPECT_EQ(file_contents(blocker), "not a folder");

    // The temporary name is taken by a folder that cannot be removed.
    const fs::path file = dir.write("kept/settings.json", "old settings");
    // A non-empty folder under the temporary name gives error 17, a name that already exists; the
    // folder and its content stay.
    fs::create_directories(dir / "kept" / temp_name / "inside");
    saved = save_settings(Settings{}, file);
    ASSERT_FALSE(saved.has_value());
    EXPECT_NE(saved.error().find("(os error 17)"), std::string::npos) << saved.error();
    EXPECT_EQ(file_contents(file), "old settings");
    EXPECT_TRUE(fs::is_directory(dir / "kept" / temp_name / "inside"));

    // The file that was not read cannot be kept aside.
    fs::remove_all(dir / "kept" / temp_name);
    {
        // Installs a failing file system for the lifetime of this block; the reported error is the
        // EIO text. "old settings" is not valid JSON, so the save must first keep it aside, and
        // that step fails.
        tolvanex::testing::FaultyFileSystem failing({1});
        const platform::ScopedFileSystem installed(failing);
        saved = save_settings(Settings{}, file);
    }
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), "The settings file " + file.string() + " could not be kept aside: " +
                                 platform::os_error_text(EIO));
    EXPECT_EQ(file_contents(file), "old settings");
    EXPECT_EQ(names_in(dir / "kept"), std::vector<std::string>{"settings.json"});

    // The replace fails: a folder with something in it takes the name again right after the old
    // one was moved aside.
    fs::create_directories(dir / "replace/settings.json/old");
    {
        FolderAfterTheMove folder_after;
        const platform::ScopedFileSystem installed(folder_after);
        // The old folder is moved to settings.json.unreadable, then FolderAfterTheMove fills the
        // name again. The final replace therefore fails with a system error, while the aside copy
        // keeps its content.
        saved = save_settings(Settings{}, dir / "replace/settings.json");
    }
    ASSERT_FALSE(saved.has_value());
    EXPECT_NE(saved.error().find(" (os error "), std::string::npos) << saved.error();
    EXPECT_EQ(names_in(dir / "replace"), (std::vector<std::string>{"settings.json", "settings.json.unreadable"}));
    EXPECT_TRUE(fs::is_directory(dir / "replace/settings.json/inside"));
    EXPECT_TRUE(fs::is_directory(dir / "replace/settings.json.unreadable/old"));
}

TEST(SaveSettings, NeverWritesAFileTheNextStartWouldRefuse) {
    // A hand-edited file just under 1 MiB, written compactly: with the writer's indentation the
    // same settings take more than the reader accepts.
    std::string hand_edited = R"({"last_folder": ")" + std::string((1 << 20) - 2000, 'x') + R"(", "shortcuts": {)";
    // 64 empty shortcuts written compactly as "u0":[], which the writer spreads over several
    // indented lines.
    for (int i = 0; i < 64; ++i) hand_edited += "\"u" + std::to_string(i) + "\":[],";
    hand_edited += R"("keep": ["Q"]}})";
    ASSERT_LT(hand_edited.size(), 1u << 20);
    const Settings edited = read_document(hand_edited);
    // 64 unknown names plus keep.
    ASSERT_EQ(edited.shortcuts.size(), 65u);

    // A folder name that makes the written text exactly 1 MiB, and one a byte longer.
    const std::size_t frame = settings_text(with([](Settings& s) { s.last_folder = ""; })).size();
    const auto folder_of = [](std::size_t length) {
        return with([&](Settings& s) { s.last_folder = std::string(length, 'y'); });
    };
    const struct {
        const char* name;
        Settings settings;
        bool saved;
    } cases[] = {
        {"read back from the hand-edited file", edited, false},
        {"exactly 1 MiB", folder_of((1 << 20) - frame), true},
        {"a byte more", folder_of((1 << 20) - frame + 1), false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path file = dir.write("settings.json", hand_edited);
        // Each case starts from the valid hand-edited file, so a successful save replaces it
        // without keeping anything aside.
        const auto saved = save_settings(c.settings, file);
        EXPECT_EQ(saved.has_value(), c.saved) << c.name;
        if (c.saved) {
            EXPECT_EQ(fs::file_size(file), 1u << 20) << c.name;
            EXPECT_EQ(load_settings(file), c.settings) << c.name;
        } else {
            EXPECT_EQ(saved.error(), "The settings were not saved: they would take more than 1 MiB") << c.name;
            EXPECT_EQ(file_contents(file), hand_edited) << c.name;
        }
        // No temporary or aside file remains, whether the save succeeded or was refused.
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"}) << c.name;
    }
}

// LOCALAPPDATA, when set, is used as the base folder before XDG_CONFIG_HOME; the program's folder
// and settings.json are appended to either.
TEST(SettingsPath, FollowsTheDataFolder) {
    ScopedEnv config("XDG_CONFIG_HOME", "/xdg/config");
    {
        ScopedEnv local("LOCALAPPDATA", "/data/local");
        EXPECT_EQ(settings_path(), fs::path("/data/local/Tolvanex/settings.json"));
    }
    ScopedEnv local("LOCALAPPDATA", std::nullopt);
    EXPECT_EQ(settings_path(), fs::path("/xdg/config/Tolvanex/settings.json"));
}

// Each size is written in the fewest digits that read back to the same float: 150.0001f needs four
// decimals, 190.0f only "190.0", and reading the text gives back the value written.
TEST(SettingsText, TheThumbnailSizeIsStoredInTheFewestDigitsThatReadBackTheSame) {
    const struct {
        float size;
        const char* written;
    } cases[] = {
        {150.0001f, "150.0001"}, {190.00009f, "190.00009"}, {205.81694f, "205.81694"}, {190.0f, "190.0"}, {2400.0f, "2400.0"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        Settings settings;
        settings.thumbnail_size = c.size;
        const std::string text = settings_text(settings);
        EXPECT_NE(text.find(std::string("\"thumbnail_size\": ") + c.written + ","), std::string::npos) << text;
        EXPECT_EQ(read_document(text).thumbnail_size, c.size) << c.written;
    }
}
