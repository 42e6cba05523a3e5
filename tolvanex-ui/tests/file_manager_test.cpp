#include "file_manager.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "support/fake_programs.hpp"
#include "support/fixture_files.hpp"
#include "support/headless_ui.hpp"
#include "support/temp_dir.hpp"

using namespace tolvanex;
using tolvanex::testing::FakePrograms;
using tolvanex::testing::process_gone;
using tolvanex::testing::read_file;
using tolvanex::testing::TempDir;
using tolvanex::testing::wait_until;

namespace fs = std::filesystem;

namespace {

// A fake xdg-open that records its process id and its arguments, NUL-separated, in one file that
// appears whole.
class FakeFileManager {
public:
    FakeFileManager() {
        const std::string out = (fake_ / "launch").string();
        fake_.add("xdg-open", "{ printf '%s\\0' $$ \"$#\"; printf '%s\\0' \"$@\"; } > '" + out + ".tmp'\nmv '" + out +
                                  ".tmp' '" + out + "'");
    }

    bool launched() const { return fs::exists(fake_ / "launch"); }

    // The arguments of the one launch, after its process id and count.
    std::vector<std::string> arguments() {
        if (!wait_until([&] { return launched(); })) return {"no launch"};
        std::vector<std::string> fields;
        const std::string text = read_file(fake_ / "launch");
        for (std::size_t start = 0; start < text.size();) {
            const std::size_t end = text.find('\0', start);
            fields.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        pid_ = std::stoi(fields.at(0));
        EXPECT_EQ(std::stoul(fields.at(1)), fields.size() - 2);
        return {fields.begin() + 2, fields.end()};
    }

    pid_t pid() const { return pid_; }

private:
    FakePrograms fake_;
    pid_t pid_ = -1;
};

TEST(FileManager, TheFolderArrivesAsExactlyOneArgument) {
    for (const char* name : {"plain", "summer trip 2024", "-x; rm -rf ~", "line\nbreak", "$(touch pwned)", "a'b\"c"}) {
        TempDir photos;
        const fs::path folder = photos / name;
        fs::create_directory(folder);
        FakeFileManager file_manager;
        EXPECT_EQ(launch_file_manager(folder), std::nullopt) << name;
        EXPECT_EQ(file_manager.arguments(), std::vector<std::string>{folder.string()}) << name;
        EXPECT_FALSE(fs::exists(photos / "pwned"));
        EXPECT_FALSE(fs::exists("pwned"));
        // Nobody waits for the file manager, yet its process is reaped.
        EXPECT_TRUE(wait_until([&] { return process_gone(file_manager.pid()); })) << name;
    }
}

TEST(FileManager, ARelativeFolderIsMadeAbsolute) {
    FakeFileManager file_manager;
    EXPECT_EQ(launch_file_manager("-relative"), std::nullopt);
    EXPECT_EQ(file_manager.arguments(), std::vector<std::string>{(fs::current_path() / "-relative").string()});
}

TEST(FileManager, AMissingLauncherIsReportedWithTheSystemsText) {
    FakePrograms fake;
    tolvanex::testing::ScopedEnv only_fake("PATH", fake.folder().string());
    EXPECT_EQ(launch_file_manager("/tmp"), "Could not open folder: " + platform::os_error_text(ENOENT));
}

TEST(FileManager, SortFoldersOpenOnlyOnceTheyAreFolders) {
    TempDir photos;
    fs::create_directory(photos / "rejected");
    photos.write("keep", "a file, not a folder");
    const auto not_yet = [&](const char* sub) {
        return (photos / sub).string() + " is not available yet. Sort a photo into this folder first.";
    };
    {
        FakeFileManager file_manager;
        EXPECT_EQ(launch_sort_folder(photos.path(), 0), not_yet("keep"));
        EXPECT_EQ(launch_sort_folder(std::nullopt, 1), std::nullopt);  // no folder open: nothing at all
        EXPECT_FALSE(file_manager.launched());
        EXPECT_EQ(launch_sort_folder(photos.path(), 1), std::nullopt);
        EXPECT_EQ(file_manager.arguments(), std::vector<std::string>{(photos / "rejected").string()});
    }
    fs::remove(photos / "keep");
    TempDir elsewhere;
    fs::create_directory_symlink(elsewhere.path(), photos / "keep");
    {
        FakeFileManager file_manager;
        EXPECT_EQ(launch_sort_folder(photos.path(), 0), std::nullopt);  // a link to a folder is a folder
        EXPECT_EQ(file_manager.arguments(), std::vector<std::string>{(photos / "keep").string()});
    }
    fs::remove(photos / "keep");
    EXPECT_EQ(launch_sort_folder(photos.path(), 0), not_yet("keep"));
}

TEST(FileManager, TheStatusLineShowsAFolderNameOnOneLineAndLossily) {
    const struct {
        const char* folder;
        const char* shown;
    } cases[] = {
        {"/nowhere/caf\xE9", "/nowhere/caf\uFFFD"},  // bytes that are not UTF-8
        // A line feed would break the status line, a tab would be drawn as a space.
        {"/nowhere/Trip\nsecond line\ttab", "/nowhere/Trip\uFFFDsecond line\uFFFDtab"},
        {"/nowhere/a\rb\x1b[31mc\x7f" "d\u0085e\u00e9", "/nowhere/a\uFFFDb\uFFFD[31mc\uFFFDd\uFFFDe\u00e9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(launch_sort_folder(fs::path(c.folder), 1),
                  std::string(c.shown) + "/rejected is not available yet. Sort a photo into this folder first.");
    }
}

TEST(FileManager, TheAppsCallsReplaceTheStatusMessage) {
    TempDir photos;
    tolvanex::testing::ScopedEnv data("LOCALAPPDATA", (photos / "data").string());
    tolvanex::testing::HeadlessUi ui;
    auto app = new_app(ui.context, std::nullopt, std::nullopt, false);
    app->status_message = "an engine error";
    open_sort_folder(*app, 0);  // no folder open: nothing happens, not even a message
    EXPECT_EQ(app->status_message, "an engine error");

    app->folder = photos.path();
    open_sort_folder(*app, 1);
    EXPECT_EQ(app->status_message,
              (photos / "rejected").string() + " is not available yet. Sort a photo into this folder first.");
    {
        FakePrograms fake;
        tolvanex::testing::ScopedEnv only_fake("PATH", fake.folder().string());
        open_in_file_manager(*app, photos.path());
        EXPECT_EQ(app->status_message, "Could not open folder: " + platform::os_error_text(ENOENT));
    }
    FakeFileManager file_manager;
    app->status_message.reset();
    open_in_file_manager(*app, photos.path());
    EXPECT_EQ(file_manager.arguments(), std::vector<std::string>{photos.path().string()});
    EXPECT_EQ(app->status_message, std::nullopt);
    drop_app(std::move(app));
}

}  // namespace

namespace {

TEST(FileManager, ALauncherThatFailsIsReportedWithHowItEnded) {
    TempDir photos;
    (void)take_file_manager_failure();  // nothing left from other tests
    const std::string shown = photos.path().string();
    const struct {
        const char* body;
        std::optional<std::string> failure;
    } cases[] = {
        {"exit 0", std::nullopt},
        {"exit 4", "The file manager could not open " + shown + " (exit 4)"},
        {"kill -9 $$", "The file manager was ended by signal 9 while opening " + shown},
        {"kill -TERM $$", "The file manager was ended by signal 15 while opening " + shown},
    };
    for (const auto& c : cases) {
        FakePrograms fake;
        const std::string ended = (fake / "ended").string();
        // The mark is left by a child of the launcher, once the launcher itself has gone.
        fake.add("xdg-open", "(while kill -0 $$ 2>/dev/null; do sleep 0.01; done; touch '" + ended + "') &\n" + c.body);
        EXPECT_EQ(launch_file_manager(photos.path()), std::nullopt) << c.body;
        ASSERT_TRUE(wait_until([&] { return fs::exists(ended); })) << c.body;
        std::optional<std::string> failure;
        if (c.failure) {
            EXPECT_TRUE(wait_until([&] { return (failure = take_file_manager_failure()).has_value(); }));
        }
        EXPECT_EQ(failure, c.failure) << c.body;
        // Reported once.
        EXPECT_EQ(take_file_manager_failure(), std::nullopt) << c.body;
    }
}

}  // namespace

namespace {

// One "Sig...:" line of /proc/<pid>/status as the set of signal numbers it names.
sigset_t status_signals(const std::string& status, const std::string& field) {
    sigset_t set;
    sigemptyset(&set);
    const std::size_t at = status.find(field + ":\t");
    if (at == std::string::npos) return set;
    const unsigned long long bits = std::stoull(status.substr(at + field.size() + 2), nullptr, 16);
    for (int number = 1; number <= 64; ++number) {
        if ((bits >> (number - 1)) & 1) sigaddset(&set, number);
    }
    return set;
}

// A helper starts with the signals as the program found them at its own start, but for those the
// program blocked for itself: under nohup the file manager is not ended by the terminal's hangup.
TEST(FileManager, TheLauncherKeepsTheSignalsTheProgramInherited) {
    // As the program would find them: SIGHUP ignored (nohup), SIGUSR2 blocked by its parent; and
    // as it changes them itself: the close signals blocked for their thread.
    struct sigaction ignore {}, previous_hup {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGHUP, &ignore, &previous_hup), 0);
    sigset_t inherited, changed, previous_mask;
    sigemptyset(&inherited);
    sigaddset(&inherited, SIGUSR2);
    sigemptyset(&changed);
    sigaddset(&changed, SIGTERM);
    sigaddset(&changed, SIGINT);
    pthread_sigmask(SIG_BLOCK, &inherited, &previous_mask);
    pthread_sigmask(SIG_BLOCK, &changed, nullptr);
    platform::reset_in_children(changed);

    TempDir photos;
    FakePrograms fake;
    const fs::path out = fake / "status";
    // Not a shell script: the shell clears its signal mask when it starts.
    fake.add("xdg-open",
             "open(IN, '<', '/proc/self/status');\nopen(OUT, '>', '" + out.string() + ".tmp');\nprint OUT <IN>;\n"
             "close(OUT);\nrename('" + out.string() + ".tmp', '" + out.string() + "');",
             "/usr/bin/perl");
    EXPECT_EQ(launch_file_manager(photos.path()), std::nullopt);
    const bool launched = wait_until([&] { return fs::exists(out); });

    sigset_t none;
    sigemptyset(&none);
    platform::reset_in_children(none);
    pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
    sigaction(SIGHUP, &previous_hup, nullptr);

    ASSERT_TRUE(launched);
    const std::string status = read_file(out);
    const sigset_t ignored = status_signals(status, "SigIgn");
    const sigset_t blocked = status_signals(status, "SigBlk");
    EXPECT_EQ(sigismember(&ignored, SIGHUP), 1) << status;
    EXPECT_EQ(sigismember(&blocked, SIGUSR2), 1) << status;
    for (const int number : {SIGTERM, SIGINT}) {
        EXPECT_EQ(sigismember(&blocked, number), 0) << number << "\n" << status;
        EXPECT_EQ(sigismember(&ignored, number), 0) << number << "\n" << status;
    }
}

}  // namespace
