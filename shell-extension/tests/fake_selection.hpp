/*
 * Fakes the file manager's selection for the command's tests: an item array that hands out one
 * shell item, both built as plain structs whose first field is the interface and whose tables cast
 * the interface pointer back to the struct. Each fake only counts references and never frees
 * anything, so a test can check that every reference the command took was given back. Fields set
 * before the call choose the failures and faulty answers the fakes give.
 */
#pragma once
// The selection that the file manager hands to the command: an item array with one item, each
// counting its references and failing on request.
#include <atomic>
#include <string>

#include "com_interfaces.hpp"
#include "com_runtime.hpp"
#include "thread_error.hpp"

namespace tolvanex::testing {

// A failure that a fake call returns, with its message left as the thread's error information
// (none when the message is empty).
struct FakeFailure {
    // S_OK means no failure, and the fake calls test this code with failed() before doing their
    // normal work.
    com::HRESULT code = com::S_OK;
    std::u16string message;

    // Sets the thread's error before returning the code, so a test can read back both the result
    // and the message.
    com::HRESULT raise() const {
        if (!message.empty()) set_thread_error(code, message);
        return code;
    }
};

// Works only while `iface` stays the first field of each fake, so that the interface pointer and
// the struct share one address.
template <class Fake, class Interface>
Fake* fake_of(Interface* self) {
    return reinterpret_cast<Fake*>(self);
}

// QueryInterface always answers E_NOINTERFACE, and AddRef and Release only move the count; the
// owner's storage keeps the fake alive whatever the count reaches.
template <class Fake, class Interface>
constexpr com::UnknownSlots<Interface> counting_slots{
    [](Interface*, com::REFIID, void** object) {
        *object = nullptr;
        return com::E_NOINTERFACE;
    },
    [](Interface* self) { return ++fake_of<Fake>(self)->references; },
    [](Interface* self) { return --fake_of<Fake>(self)->references; },
};

struct FakeItem {
    com::IShellItem iface{&table};
    // Starts at 1 for the owning test's own reference, so a balanced command leaves it at 1 again.
    std::atomic<com::ULONG> references{1};
    std::u16string path;
    FakeFailure display_name_failure;
    bool null_name = false;  // answers success with no name, as a faulty host might

    static const com::IShellItemVtbl table;
};

inline const com::IShellItemVtbl FakeItem::table{
    counting_slots<FakeItem, com::IShellItem>,
    [](com::IShellItem*, com::IBindCtx*, const com::GUID*, com::REFIID, void**) { return com::E_NOTIMPL; },
    [](com::IShellItem*, com::IShellItem**) { return com::E_NOTIMPL; },
    [](com::IShellItem* self, com::SIGDN form, com::LPWSTR* name) {
        *name = nullptr;
        const FakeItem* item = fake_of<FakeItem>(self);
        // The configured failure wins over every other check, including the form asked for.
        if (com::failed(item->display_name_failure.code)) return item->display_name_failure.raise();
        // Only the file system path form is answered; any other form is refused.
        if (form != com::SIGDN_FILESYSPATH) return com::E_INVALIDARG;
        if (item->null_name) return com::S_OK;
        // Hands out a copy that the caller must free with CoTaskMemFree.
        return SHStrDupW(item->path.c_str(), name);
    },
    [](com::IShellItem*, com::SFGAOF, com::SFGAOF*) { return com::E_NOTIMPL; },
    [](com::IShellItem*, com::IShellItem*, com::DWORD, int*) { return com::E_NOTIMPL; },
};

struct FakeItemArray {
    com::IShellItemArray iface{&table};
    std::atomic<com::ULONG> references{1};
    FakeItem* item = nullptr;
    // May be set above 1 to report more items than exist; every index below the count still yields
    // the same one item.
    com::DWORD count = 1;
    FakeFailure count_failure;
    FakeFailure item_failure;
    bool null_item = false;  // answers success with no item, as a faulty host might

    static const com::IShellItemArrayVtbl table;
};

inline const com::IShellItemArrayVtbl FakeItemArray::table{
    counting_slots<FakeItemArray, com::IShellItemArray>,
    [](com::IShellItemArray*, com::IBindCtx*, const com::GUID*, com::REFIID, void**) { return com::E_NOTIMPL; },
    [](com::IShellItemArray*, std::int32_t, com::REFIID, void**) { return com::E_NOTIMPL; },
    [](com::IShellItemArray*, const com::PROPERTYKEY*, com::REFIID, void**) { return com::E_NOTIMPL; },
    [](com::IShellItemArray*, std::int32_t, com::SFGAOF, com::SFGAOF*) { return com::E_NOTIMPL; },
    [](com::IShellItemArray* self, com::DWORD* count) {
        const FakeItemArray* array = fake_of<FakeItemArray>(self);
        if (com::failed(array->count_failure.code)) return array->count_failure.raise();
        *count = array->count;
        return com::S_OK;
    },
    [](com::IShellItemArray* self, com::DWORD index, com::IShellItem** item) {
        *item = nullptr;
        FakeItemArray* array = fake_of<FakeItemArray>(self);
        if (com::failed(array->item_failure.code)) return array->item_failure.raise();
        // Checked before the index, so success with a null item is given whatever index is asked
        // for.
        if (array->null_item) return com::S_OK;
        if (index >= array->count || array->item == nullptr) return com::E_INVALIDARG;
        // This reference belongs to the caller, who must release it for the count to return to 1.
        ++array->item->references;
        *item = &array->item->iface;
        return com::S_OK;
    },
    [](com::IShellItemArray*, com::IEnumShellItems**) { return com::E_NOTIMPL; },
};

// One selected item with the given path.
struct FakeSelection {
    // Declared before `array`, which holds a pointer to it.
    FakeItem item;
    FakeItemArray array;

    explicit FakeSelection(std::u16string path = {}) {
        item.path = std::move(path);
        array.item = &item;
    }
    // A copy would leave its array pointing at the original's item, so copying is refused.
    FakeSelection(const FakeSelection&) = delete;
    FakeSelection& operator=(const FakeSelection&) = delete;

    com::IShellItemArray* items() { return &array.iface; }
};

}  // namespace tolvanex::testing
