#include "open_folder_command.hpp"

#include <sys/stat.h>

#include <memory>
#include <string>
#include <utility>

#include "com_object.hpp"
#include "com_runtime.hpp"
#include "failure.hpp"
#include "os_error.hpp"
#include "process_start.hpp"
#include "program_path.hpp"
#include "utf16.hpp"

namespace tolvanex::shell {

using namespace com;

namespace {

// `text` as a NUL-terminated UTF-16 string in task memory at `*out`, for the caller to free.
HRESULT to_task_mem_string(std::string_view text, LPWSTR* out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    const std::optional<std::u16string> wide = utf16_from_utf8(text);
    if (!wide) return E_INVALIDARG;
    return SHStrDupW(wide->c_str(), out);
}

HRESULT get_title(IExplorerCommand*, IShellItemArray*, LPWSTR* name) {
    return guarded([&] { return to_task_mem_string("Open with Tolvanex", name); });
}

HRESULT get_icon(IExplorerCommand*, IShellItemArray*, LPWSTR* icon) {
    return guarded([&] {
        if (icon == nullptr) return E_POINTER;
        *icon = nullptr;
        Result<std::filesystem::path> program = main_program_path();
        if (!program) return program.error().report();
        // The location of the program's first icon.
        return to_task_mem_string(program->string() + ",0", icon);
    });
}

HRESULT get_tool_tip(IExplorerCommand*, IShellItemArray*, LPWSTR* tip) {
    return guarded([&] { return to_task_mem_string("Open this photo folder in Tolvanex", tip); });
}

HRESULT get_state(IExplorerCommand*, IShellItemArray* items, BOOL, EXPCMDSTATE* state) {
    if (state == nullptr) return E_POINTER;
    // Whether the one item is a folder is left to Invoke: finding out may be slow.
    DWORD count = 0;
    const bool one_item = items != nullptr && !failed(items->vtbl->GetCount(items, &count)) && count == 1;
    *state = one_item ? ECS_ENABLED : ECS_HIDDEN;
    return S_OK;
}

// Absolute, and a folder once links are followed. A relative path is refused even when it names a
// folder: it would be read against the program's working folder, and could be taken for an option.
bool is_existing_folder(const std::string& path) {
    struct stat status{};
    return path.starts_with('/') && stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The path of the one selected item, when it is an existing folder.
Result<std::string> selected_folder(IShellItemArray* items) {
    DWORD count = 0;
    if (const HRESULT result = items->vtbl->GetCount(items, &count); failed(result)) {
        return std::unexpected(Failure::of_call(result));
    }
    if (count != 1) return std::unexpected(Failure::plain(E_INVALIDARG));
    ComPtr<IShellItem> item;
    if (const HRESULT result = items->vtbl->GetItemAt(items, 0, item.put()); failed(result)) {
        return std::unexpected(Failure::of_call(result));
    }
    // A host that answers success with nothing gets a refusal, not a crash.
    if (!item) return std::unexpected(Failure::plain(E_POINTER));
    LPWSTR name = nullptr;
    if (const HRESULT result = item->vtbl->GetDisplayName(item.get(), SIGDN_FILESYSPATH, &name); failed(result)) {
        return std::unexpected(Failure::of_call(result));
    }
    if (name == nullptr) return std::unexpected(Failure::plain(E_POINTER));
    const std::unique_ptr<char16_t, decltype(&CoTaskMemFree)> owned_name(name, &CoTaskMemFree);
    std::optional<std::string> path = utf8_from_utf16(name);
    if (!path || !is_existing_folder(*path)) return std::unexpected(Failure::plain(E_INVALIDARG));
    return std::move(*path);
}

// The folder travels as one element of the program's argument array, so no name can change what runs.
Result<void> open_selected_folder(IShellItemArray* items) {
    if (items == nullptr) return std::unexpected(Failure::plain(E_POINTER));
    Result<std::string> folder = selected_folder(items);
    if (!folder) return std::unexpected(std::move(folder.error()));
    Result<std::filesystem::path> program = main_program_path();
    if (!program) return std::unexpected(std::move(program.error()));
    if (const int error = start_program(program->string(), *folder); error != 0) {
        return std::unexpected(Failure::with_message(E_FAIL, os_error_text(error)));
    }
    return {};
}

HRESULT invoke(IExplorerCommand*, IShellItemArray* items, IBindCtx*) {
    return guarded([&] { return report(open_selected_folder(items)); });
}

HRESULT enum_sub_commands(IExplorerCommand*, IEnumExplorerCommand** commands) {
    if (commands != nullptr) *commands = nullptr;
    return E_NOTIMPL;
}

constexpr IExplorerCommandVtbl command_table{
    main_unknown_slots<IExplorerCommand>,
    get_title,
    get_icon,
    get_tool_tip,
    [](IExplorerCommand*, GUID* name) { return write_out(name, open_folder_command_class); },
    get_state,
    invoke,
    [](IExplorerCommand*, EXPCMDFLAGS* flags) { return write_out(flags, ECF_DEFAULT); },
    enum_sub_commands,
};

}  // namespace

HRESULT create_open_folder_command(REFIID riid, void** result) {
    return create_and_query(command_table, IID_IExplorerCommand, riid, result);
}

}  // namespace tolvanex::shell
