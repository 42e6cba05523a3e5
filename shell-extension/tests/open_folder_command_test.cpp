/*
 * Tests the open-folder command through its interface table as the file manager would call it: its
 * title, icon, flags and state, and Invoke, which starts the program beside the library with the
 * selected folder. Each test gets a command from the fixture's loaded library, points
 * TOLVANEX_FAKE_RECORD at a record file and clears the thread's error information. The program
 * that runs is a fake that writes its arguments, open descriptors and signal state to that record,
 * which `wait_for_program` reads and `nothing_started` checks is absent. Selections come from
 * FakeSelection, whose reference counts show that the command released all it took.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "fake_selection.hpp"
#include "program_runs.hpp"
#include "shell_fixture.hpp"
#include "thread_error.hpp"
#include "utf16_text.hpp"

namespace fs = std::filesystem;
using namespace tolvanex::com;
using namespace tolvanex::testing;

namespace {

// Takes a string that the command handed out in task memory.
std::u16string take_text(LPWSTR text) {
    // A null string reads as empty, and freeing it is still done.
    std::u16string copy = text != nullptr ? text : u"";
    CoTaskMemFree(text);
    return copy;
}

class OpenFolderCommandTest : public ShellTest {
protected:
    void SetUp() override {
        // The started program writes its record here, so each test's record lives in its own
        // temporary folder.
        setenv("TOLVANEX_FAKE_RECORD", record.c_str(), 1);
        clear_thread_error();
    }
    void TearDown() override {
        // The command is released before the base class tears down, so it never outlives what the
        // fixture set up for it.
        command.reset();
        ShellTest::TearDown();
    }

    HRESULT invoke(IShellItemArray* items) { return command->vtbl->Invoke(command.get(), items, nullptr); }

    // A folder made for the test, as the file manager names it.
    std::u16string folder(const std::string& name) {
        fs::create_directories(temp / "photos" / name);
        return utf16((temp / "photos" / name).string());
    }

    // The expected first argument: the canonical folder of the extension with the program's name,
    // matching what the icon test checks.
    std::string program() const { return fs::canonical(temp / "extension").string() + "/tolvanex"; }

    const fs::path record = temp / "record";
    // Initialised in declaration order after `record`, from the fixture's library.
    ComPtr<IExplorerCommand> command = shell.command();
};

TEST_F(OpenFolderCommandTest, AnswersItsTitleToolTipNameAndFlags) {
    LPWSTR text = nullptr;
    EXPECT_EQ(command->vtbl->GetTitle(command.get(), nullptr, &text), S_OK);
    EXPECT_EQ(take_text(text), u"Open with Tolvanex");
    EXPECT_EQ(command->vtbl->GetToolTip(command.get(), nullptr, &text), S_OK);
    EXPECT_EQ(take_text(text), u"Open this photo folder in Tolvanex");
    GUID name{};
    EXPECT_EQ(command->vtbl->GetCanonicalName(command.get(), &name), S_OK);
    EXPECT_EQ(name, command_class);
    // Preset to a value other than the expected one, so the check proves GetFlags wrote it.
    EXPCMDFLAGS flags = 7;
    EXPECT_EQ(command->vtbl->GetFlags(command.get(), &flags), S_OK);
    EXPECT_EQ(flags, ECF_DEFAULT);
    // Whatever the out pointer held before, the caller finds no enumerator in it.
    IEnumExplorerCommand* sub_commands = reinterpret_cast<IEnumExplorerCommand*>(&flags);
    EXPECT_EQ(command->vtbl->EnumSubCommands(command.get(), &sub_commands), E_NOTIMPL);
    EXPECT_EQ(sub_commands, nullptr);
    // A null out pointer is refused with the same E_NOTIMPL, not E_POINTER.
    EXPECT_EQ(command->vtbl->EnumSubCommands(command.get(), nullptr), E_NOTIMPL);
}

TEST_F(OpenFolderCommandTest, IconIsTheProgramBesideTheLibraryWhereverItWasLoadedFrom) {
    // Spaces, a non-ASCII letter and an emoji in the folder name check that the path survives
    // conversion into the UTF-16 icon string.
    const fs::path elsewhere = temp / "Erweiterung ü 🦊";
    ShellLibrary moved(elsewhere);
    const ComPtr<IExplorerCommand> moved_command = moved.command();
    LPWSTR icon = nullptr;
    EXPECT_EQ(moved_command->vtbl->GetIcon(moved_command.get(), nullptr, &icon), S_OK);
    // The icon string is the program's canonical path with the ",0" suffix.
    EXPECT_EQ(take_text(icon), utf16(fs::canonical(elsewhere).string() + "/tolvanex,0"));
}

TEST_F(OpenFolderCommandTest, NullOutPointersAreRefused) {
    IExplorerCommand* self = command.get();
    EXPECT_EQ(self->vtbl->GetTitle(self, nullptr, nullptr), E_POINTER);
    EXPECT_EQ(self->vtbl->GetIcon(self, nullptr, nullptr), E_POINTER);
    EXPECT_EQ(self->vtbl->GetToolTip(self, nullptr, nullptr), E_POINTER);
    EXPECT_EQ(self->vtbl->GetCanonicalName(self, nullptr), E_POINTER);
    // GetState refuses a null state pointer even with no selection given.
    EXPECT_EQ(self->vtbl->GetState(self, nullptr, 0, nullptr), E_POINTER);
    EXPECT_EQ(self->vtbl->GetFlags(self, nullptr), E_POINTER);
}

TEST_F(OpenFolderCommandTest, IsShownForExactlyOneItemOfAnyKind) {
    struct Row {
        const char* what;
        bool array;
        DWORD count;
        HRESULT count_result;
        EXPCMDSTATE expected;
    };
    // Only a count of exactly one shows the command; the state is decided from the count alone,
    // since the path named does not exist.
    const Row rows[] = {
        {"no array", false, 1, S_OK, ECS_HIDDEN},
        {"a failing count", true, 1, E_UNEXPECTED, ECS_HIDDEN},
        {"no item", true, 0, S_OK, ECS_HIDDEN},
        {"one item, not even a folder", true, 1, S_OK, ECS_ENABLED},
        {"two items", true, 2, S_OK, ECS_HIDDEN},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        FakeSelection selection(u"/no/such/thing");
        selection.array.count = row.count;
        selection.array.count_failure.code = row.count_result;
        // Preset to a value no row expects, so every row proves GetState wrote its answer.
        EXPCMDSTATE state = 7;
        EXPECT_EQ(command->vtbl->GetState(command.get(), row.array ? selection.items() : nullptr, 1, &state), S_OK);
        EXPECT_EQ(state, row.expected);
    }
}

// Works in another folder for as long as it lives.
class WorkingFolder {
public:
    // Changes the whole process's current folder; restored when it goes out of scope.
    explicit WorkingFolder(const fs::path& folder) : previous_(fs::current_path()) { fs::current_path(folder); }
    ~WorkingFolder() { fs::current_path(previous_); }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    fs::path previous_;
};

TEST_F(OpenFolderCommandTest, RefusesAnythingButOneExistingFolderAndStartsNothing) {
    // Exists relative to the working folder set below, so the relative row is refused for being
    // relative, not for being missing.
    fs::create_directories(temp / "photos" / "--session-other");
    const fs::path file = temp.write("photos/IMG_0001.JPG", "not a folder");
    // A folder named like an option word of the program, reached relative to the working folder.
    const WorkingFolder in_photos(temp / "photos");
    struct Row {
        const char* what;
        std::function<void(FakeSelection&)> arrange;
        HRESULT expected;
        std::optional<std::u16string> error;
    };
    // Rows with a message expect exactly that message left as the thread's error, and rows without
    // one expect no error information at all.
    const Row rows[] = {
        {"no items", [](FakeSelection& s) { s.array.count = 0; }, E_INVALIDARG, std::nullopt},
        {"two items", [](FakeSelection& s) { s.array.count = 2; }, E_INVALIDARG, std::nullopt},
        {"a failing count", [](FakeSelection& s) { s.array.count_failure = {E_UNEXPECTED, u"the selection is gone"}; },
         E_UNEXPECTED, u"the selection is gone"},
        {"a failing item", [](FakeSelection& s) { s.array.item_failure = {E_FAIL, u""}; }, E_FAIL, std::nullopt},
        {"an item outside the file system",
         [](FakeSelection& s) { s.item.display_name_failure = {E_NOTIMPL, u"no file system path"}; }, E_NOTIMPL,
         u"no file system path"},
        {"success with no item", [](FakeSelection& s) { s.array.null_item = true; }, E_POINTER, std::nullopt},
        {"success with no name", [](FakeSelection& s) { s.item.null_name = true; }, E_POINTER, std::nullopt},
        {"an empty path", [](FakeSelection& s) { s.item.path = u""; }, E_INVALIDARG, std::nullopt},
        {"a relative path to a folder", [](FakeSelection& s) { s.item.path = u"--session-other"; }, E_INVALIDARG,
         std::nullopt},
        {"a file", [&](FakeSelection& s) { s.item.path = utf16(file.string()); }, E_INVALIDARG, std::nullopt},
        {"a missing folder", [&](FakeSelection& s) { s.item.path = utf16((temp / "photos/gone").string()); },
         E_INVALIDARG, std::nullopt},
        {"an unpaired surrogate", [&](FakeSelection& s) { s.item.path = utf16(temp.path().string()) + u"/\xD83E"; },
         E_INVALIDARG, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        FakeSelection selection(utf16((temp / "photos").string()));
        row.arrange(selection);
        // Cleared per row, so one row's leftover error cannot satisfy or spoil the next row's
        // check.
        clear_thread_error();
        EXPECT_EQ(invoke(selection.items()), row.expected);
        EXPECT_EQ(take_thread_error(), row.error);
        EXPECT_TRUE(nothing_started(record));
        // Any item the command got through GetItemAt carries a reference it must give back even on
        // failure.
        EXPECT_EQ(selection.item.references, 1u) << "the item must be released";
        EXPECT_EQ(selection.array.references, 1u);
    }
    // A null array is refused without setting any thread error.
    EXPECT_EQ(invoke(nullptr), E_POINTER);
    EXPECT_EQ(take_thread_error(), std::nullopt);
    EXPECT_TRUE(nothing_started(record));
}

// The names that quoting on a command line gets wrong, and one that a shell would run.
TEST_F(OpenFolderCommandTest, StartsTheProgramWithTheFolderAsItsOneArgument) {
    // Each name tests that the folder reaches the program as one unchanged argument, never parsed
    // by a shell or read as an option word.
    const std::string names[] = {
        "with space",        "with \"quotes\"",       "back\\slash",    "ends in backslash \\", "new\nline",
        "--diagnostic",      "--session-store",       "semi;colon",    "$(touch pwned)`id`",  "Fotos ü 🦊",
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        FakeSelection selection(folder(name));
        EXPECT_EQ(invoke(selection.items()), S_OK);
        const std::optional<ProgramRun> run = wait_for_program(record);
        ASSERT_TRUE(run.has_value()) << "the program did not run";
        // Exactly two arguments: the program's path and the folder's absolute path.
        EXPECT_EQ(run->arguments, (std::vector<std::string>{program(), (temp / "photos" / name).string()}));
        EXPECT_EQ(selection.item.references, 1u);
    }
    // Neither the photos folder nor the current folder may hold the file that the embedded command
    // would create if a shell had run it.
    EXPECT_FALSE(fs::exists(temp / "photos" / "pwned"));
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
}

TEST_F(OpenFolderCommandTest, ProgramGetsOnlyTheStandardDescriptorsAndFreshSignals) {
    // F_DUPFD returns a copy at 10 or above without close-on-exec, so only the command's own
    // handling can keep it out of the program.
    const int leaked = fcntl(open("/dev/null", O_RDONLY | O_CLOEXEC), F_DUPFD, 10);
    ASSERT_GE(leaked, 10);
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigset_t old_mask;
    // Blocking SIGUSR1 and ignoring SIGUSR2 in the host; the program must start with neither
    // blocked nor ignored.
    pthread_sigmask(SIG_BLOCK, &usr1, &old_mask);
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    struct sigaction old_action{};
    sigaction(SIGUSR2, &ignore, &old_action);

    FakeSelection selection(folder("photos"));
    const HRESULT result = invoke(selection.items());
    const std::optional<ProgramRun> run = wait_for_program(record);

    // Restored before any assertion, so a failing check cannot leave the test process with changed
    // signals or the extra descriptor.
    sigaction(SIGUSR2, &old_action, nullptr);
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    close(leaked);
    ASSERT_EQ(result, S_OK);
    ASSERT_TRUE(run.has_value());
    // Only descriptors 0 to 2 may reach the program.
    EXPECT_TRUE(std::all_of(run->descriptors.begin(), run->descriptors.end(), [](int fd) { return fd < 3; }))
        << "a descriptor of the host leaked into the program";
    EXPECT_EQ(run->blocked_signals, std::vector<int>{});
    EXPECT_EQ(run->ignored_signals, std::vector<int>{});
}

TEST_F(OpenFolderCommandTest, MissingProgramFailsWithTheSystemsReason) {
    // Removes the program the command would start, so starting it fails in the system call.
    fs::remove(shell.program());
    FakeSelection selection(folder("photos"));
    EXPECT_EQ(invoke(selection.items()), E_FAIL);
    // The thread's error carries the system's own description of the missing file.
    EXPECT_EQ(take_thread_error(), u"No such file or directory (os error 2)");
    EXPECT_TRUE(nothing_started(record));
}

TEST_F(OpenFolderCommandTest, TheStartedProgramIsNotLeftToTheHost) {
    FakeSelection selection(folder("photos"));
    ASSERT_EQ(invoke(selection.items()), S_OK);
    // Right away: neither the program nor a helper is a child of the host, running or a zombie.
    EXPECT_TRUE(no_child_left());
    const std::optional<ProgramRun> run = wait_for_program(record);
    ASSERT_TRUE(run.has_value()) << "the program did not run";
    EXPECT_EQ(run->arguments, (std::vector<std::string>{program(), (temp / "photos" / "photos").string()}));
}

TEST_F(OpenFolderCommandTest, FindsItsProgramAfterTheHostLeftTheFolderItWasLoadedFrom) {
    const fs::path elsewhere = temp / "loaded by a relative name";
    std::optional<ShellLibrary> relative;
    {
        fs::create_directories(elsewhere);
        const WorkingFolder in_folder(elsewhere);
        // Loaded by a relative name while the working folder is elsewhere; the scope ends before
        // any call, so the command must not resolve its folder against the current working folder
        // later.
        relative.emplace(fs::path("."), "./libtolvanex_shell.so");
    }
    const ComPtr<IExplorerCommand> relative_command = relative->command();
    LPWSTR icon = nullptr;
    EXPECT_EQ(relative_command->vtbl->GetIcon(relative_command.get(), nullptr, &icon), S_OK);
    EXPECT_EQ(take_text(icon), utf16(fs::canonical(elsewhere).string() + "/tolvanex,0"));

    FakeSelection selection(folder("photos"));
    EXPECT_EQ(relative_command->vtbl->Invoke(relative_command.get(), selection.items(), nullptr), S_OK);
    const std::optional<ProgramRun> run = wait_for_program(record);
    ASSERT_TRUE(run.has_value()) << "the program did not run";
    // The program's path is canonical, not built from the relative name the library was loaded by.
    EXPECT_EQ(run->arguments.front(), fs::canonical(elsewhere).string() + "/tolvanex");
}

TEST_F(OpenFolderCommandTest, SuccessLeavesTheThreadsErrorInformationAlone) {
    // An earlier failure's message must survive a successful Invoke, neither cleared nor replaced.
    set_thread_error(E_FAIL, u"an earlier failure");
    FakeSelection selection(folder("photos"));
    EXPECT_EQ(invoke(selection.items()), S_OK);
    EXPECT_TRUE(wait_for_program(record).has_value());
    EXPECT_EQ(take_thread_error(), u"an earlier failure");
}

}  // namespace
