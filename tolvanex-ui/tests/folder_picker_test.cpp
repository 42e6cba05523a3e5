#include "folder_picker.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "support/fake_programs.hpp"
#include "support/fixture_files.hpp"

using namespace tolvanex;
using tolvanex::testing::FakePrograms;
using tolvanex::testing::process_gone;
using tolvanex::testing::read_file;
using tolvanex::testing::wait_until;

namespace {

PickerOutcome receive(Receiver<PickerOutcome>& receiver) {
    const auto limit = tolvanex::testing::scaled(std::chrono::seconds(10));
    auto outcome = receiver.recv_until(std::chrono::steady_clock::now() + limit);
    if (!outcome) return PickerFailed{"no outcome arrived"};
    return *std::move(outcome);
}

struct PrintedPath {
    const char* printed;
    const char* picked;
};

TEST(FolderPicker, ExitZeroPicksThePrintedPathWithoutOneLineEnd) {
    const PrintedPath cases[] = {
        {"/photos/summer trip 2024\n", "/photos/summer trip 2024"},
        {"/photos/  padded  \n", "/photos/  padded  "},
        {"/photos/two line ends\n\n", "/photos/two line ends\n"},
        {"/photos/no line end", "/photos/no line end"},
    };
    for (const auto& c : cases) {
        FakePrograms fake;
        tolvanex::testing::TempDir data;
        data.write("printed", c.printed);
        fake.add("zenity", "printf '%s\\n' \"$@\" > '" + (fake / "arguments").string() + "'\ncat '" +
                               (data / "printed").string() + "'");
        const PickerOutcome outcome = pick_folder();
        ASSERT_TRUE(std::holds_alternative<PickedFolder>(outcome)) << c.printed;
        EXPECT_EQ(std::get<PickedFolder>(outcome).path, c.picked);
        EXPECT_EQ(read_file(fake / "arguments"), "--file-selection\n--directory\n");
    }
}

TEST(FolderPicker, EveryOtherEndIsACancelOrAFailureThatSaysWhy) {
    const struct {
        const char* name;
        std::string body;
        std::optional<std::string> failure;  // none: a cancel
    } cases[] = {
        {"cancelled", "exit 1", std::nullopt},
        {"its own error", "echo /photos; exit 5", "The folder dialog failed (exit 5)"},
        {"killed", "kill -9 $$", "The folder dialog failed (signal 9)"},
        {"a NUL in the path", "printf '/photos\\000/elsewhere\\n'", "The folder dialog returned an invalid path"},
        {"just over 64 KiB", "head -c 65537 /dev/zero | tr '\\000' a", "The folder dialog returned more than 64 KiB"},
        {"endless output", "yes /photos", "The folder dialog returned more than 64 KiB"},
        // Its own process group no longer holds it: only its process id reaches it.
        {"too much from another group",
         "exec perl -e 'setpgrp(0, getpgrp(getppid())); $SIG{PIPE} = \"IGNORE\"; $| = 1; print \"a\" x 70000; sleep 60'",
         "The folder dialog returned more than 64 KiB"},
    };
    for (const auto& c : cases) {
        FakePrograms fake;
        fake.add("zenity", c.body);
        std::optional<Receiver<PickerOutcome>> folder_picker;
        start_folder_picker(folder_picker);
        const PickerOutcome outcome = receive(*folder_picker);
        if (!c.failure) {
            EXPECT_TRUE(std::holds_alternative<PickerCancelled>(outcome)) << c.name;
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<PickerFailed>(outcome)) << c.name;
        EXPECT_EQ(std::get<PickerFailed>(outcome).error, *c.failure) << c.name;
    }
    // Exactly 64 KiB is still a path.
    FakePrograms fake;
    fake.add("zenity", "head -c 65536 /dev/zero | tr '\\000' a");
    const PickerOutcome outcome = pick_folder();
    ASSERT_TRUE(std::holds_alternative<PickedFolder>(outcome));
    EXPECT_EQ(std::get<PickedFolder>(outcome).path.native().size(), 65536u);
}

TEST(FolderPicker, AMissingZenityIsNamed) {
    FakePrograms fake;  // an empty folder first on PATH, and no zenity in it or after it
    tolvanex::testing::ScopedEnv only_fake("PATH", fake.folder().string());
    const PickerOutcome outcome = pick_folder();
    ASSERT_TRUE(std::holds_alternative<PickerFailed>(outcome));
    EXPECT_EQ(std::get<PickerFailed>(outcome).error, "The folder dialog needs zenity, which was not found");
}

TEST(FolderPicker, EndsWhenTheDialogDoesAndEndsWhatItStarted) {
    // The dialog leaves a child that holds its output open for half a minute.
    FakePrograms fake;
    const auto child_file = fake / "child";
    fake.add("zenity", "sleep 30 &\necho $! > '" + child_file.string() + "'\necho /photos/picked");
    std::optional<Receiver<PickerOutcome>> folder_picker;
    start_folder_picker(folder_picker);
    const PickerOutcome outcome = receive(*folder_picker);
    ASSERT_TRUE(std::holds_alternative<PickedFolder>(outcome)) << std::get<PickerFailed>(outcome).error;
    EXPECT_EQ(std::get<PickedFolder>(outcome).path, "/photos/picked");
    const pid_t child = std::stoi(read_file(child_file));
    // Killed with its group; reaped by whoever adopted it.
    EXPECT_TRUE(wait_until([&] { return process_gone(child); }));
}

TEST(FolderPicker, OneDialogAtATimeAndOneOutcome) {
    FakePrograms fake;
    fake.add("zenity", "echo started >> '" + (fake / "starts").string() + "'\nwhile [ ! -e '" +
                           (fake / "release").string() + "' ]; do sleep 0.01; done\necho /photos/picked");
    std::optional<Receiver<PickerOutcome>> folder_picker;
    start_folder_picker(folder_picker);
    ASSERT_TRUE(folder_picker.has_value());
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(fake / "starts"); }));

    start_folder_picker(folder_picker);  // the top bar's button again while the dialog is open
    start_folder_picker(folder_picker);  // and a shortcut bound to the same action
    fake.add("release", "");

    const PickerOutcome outcome = receive(*folder_picker);
    ASSERT_TRUE(std::holds_alternative<PickedFolder>(outcome));
    EXPECT_EQ(std::get<PickedFolder>(outcome).path, "/photos/picked");
    EXPECT_EQ(read_file(fake / "starts"), "started\n");
    // The thread sends exactly one outcome and lets go of its sender.
    const auto limit = tolvanex::testing::scaled(std::chrono::seconds(10));
    EXPECT_EQ(folder_picker->recv_until(std::chrono::steady_clock::now() + limit).error(), RecvError::disconnected);
}

TEST(FolderPicker, TheUiGoneBeforeTheOutcomeIsNoFault) {
    FakePrograms fake;
    fake.add("zenity", "echo started > '" + (fake / "started").string() + "'\nsleep 0.2\necho /photos");
    {
        std::optional<Receiver<PickerOutcome>> folder_picker;
        start_folder_picker(folder_picker);
        ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(fake / "started"); }));
    }
    // The thread's send fails quietly; a new picker afterwards works as before.
    std::optional<Receiver<PickerOutcome>> folder_picker;
    start_folder_picker(folder_picker);
    EXPECT_TRUE(std::holds_alternative<PickedFolder>(receive(*folder_picker)));
}

// The way out of the program runs in a forked child (a death test), as it ends that process.
TEST(FolderPickerDeathTest, ADialogOpenAtExitIsEndedAndReaped) {
    // exec keeps the process id, so the recorded id is the waiting dialog itself; the second one
    // moves itself out of its own process group before it says it is there.
    for (const bool moves : {false, true}) {
        SCOPED_TRACE(moves ? "moved into another group" : "in its own group");
        FakePrograms fake;
        const auto pid_file = fake / "pid";
        const auto child_file = fake / "child";
        const std::string pid = pid_file.string();
        const std::string waits =
            moves ? "exec perl -e 'setpgrp(0, getpgrp(getppid())) or exit 9; open(my $f, \">\", \"" + pid +
                        ".tmp\"); print $f \"$$\\n\"; close($f); rename(\"" + pid + ".tmp\", \"" + pid + "\"); sleep 60'"
                  : "echo $$ > '" + pid + ".tmp'\nmv '" + pid + ".tmp' '" + pid + "'\nexec sleep 60";
        fake.add("zenity", "sleep 60 &\necho $! > '" + child_file.string() + "'\n" + waits);
        EXPECT_EXIT(
            {
                std::optional<Receiver<PickerOutcome>> folder_picker;
                start_folder_picker(folder_picker);
                if (!wait_until([&] { return std::filesystem::exists(pid_file); })) std::_Exit(2);
                const pid_t dialog = std::stoi(read_file(pid_file));
                const auto begun = std::chrono::steady_clock::now();
                end_folder_picker();
                // Not once the dialog's minute is over.
                if (std::chrono::steady_clock::now() - begun > std::chrono::seconds(20)) std::_Exit(5);
                // Gone, not a zombie: the exit path reaped it itself.
                if (!process_gone(dialog)) std::_Exit(3);
                // And no later request opens another dialog on the way out.
                std::optional<Receiver<PickerOutcome>> late;
                start_folder_picker(late);
                if (!std::holds_alternative<PickerCancelled>(receive(*late))) std::_Exit(4);
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(0), "");
        ASSERT_TRUE(std::filesystem::exists(pid_file));
        EXPECT_TRUE(process_gone(std::stoi(read_file(pid_file))));
        // What the dialog started went with it.
        EXPECT_TRUE(wait_until([&] { return process_gone(std::stoi(read_file(child_file))); }));
    }
}

}  // namespace
