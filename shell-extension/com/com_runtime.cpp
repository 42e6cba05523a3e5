/*
 * Implements the exported runtime functions. Task memory is malloc and free, SHStrDupW copies
 * strings into it, and each thread keeps one error information in a slot. RoOriginateErrorW builds
 * an error object with one reference, which the slot owns. SetErrorInfo adds a reference for the
 * slot, and GetErrorInfo passes the slot's reference to the caller and empties it.
 */
#include "com_runtime.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

using namespace tolvanex::com;

namespace {

// One error information: a message and a reference count, nothing else.
struct ErrorObject {
    // Must be the first member, so the IErrorInfo pointer and the object's address coincide for
    // error_object's cast.
    IErrorInfo iface;
    std::atomic<ULONG> references;
    std::u16string message;
};
static_assert(std::is_standard_layout_v<ErrorObject>, "the interface must sit at the start of the object");

ErrorObject* error_object(IErrorInfo* self) { return reinterpret_cast<ErrorObject*>(self); }

// Both accepted ids yield the same pointer, with a reference added for the caller.
HRESULT error_query(IErrorInfo* self, REFIID riid, void** object) {
    if (riid == nullptr || object == nullptr) return E_POINTER;
    if (*riid != IID_IUnknown && *riid != IID_IErrorInfo) {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    self->vtbl->AddRef(self);
    *object = self;
    return S_OK;
}

ULONG error_add_ref(IErrorInfo* self) { return error_object(self)->references.fetch_add(1) + 1; }

ULONG error_release(IErrorInfo* self) {
    const ULONG left = error_object(self)->references.fetch_sub(1) - 1;
    // The last release deletes the object; `left` is read before that, so it stays valid to
    // return.
    if (left == 0) delete error_object(self);
    return left;
}

HRESULT error_description(IErrorInfo* self, LPWSTR* description) {
    if (description == nullptr) return E_POINTER;
    // Copies only up to the first NUL, so a message holding an embedded NUL is cut there.
    return SHStrDupW(error_object(self)->message.c_str(), description);
}

// Only the message is kept; the other parts of an error information are not known here.
constexpr IErrorInfoVtbl error_table{
    {error_query, error_add_ref, error_release},
    [](IErrorInfo*, GUID* interface_id) { return write_out(interface_id, GUID{}); },
    [](IErrorInfo*, LPWSTR* source) { return write_out(source, nullptr, E_NOTIMPL); },
    error_description,
    [](IErrorInfo*, LPWSTR* help_file) { return write_out(help_file, nullptr, E_NOTIMPL); },
    [](IErrorInfo*, DWORD* help_context) { return write_out(help_context, 0); },
};

// The calling thread's error information, released when the thread ends.
class ThreadErrorSlot {
public:
    ThreadErrorSlot() = default;
    ThreadErrorSlot(const ThreadErrorSlot&) = delete;
    ThreadErrorSlot& operator=(const ThreadErrorSlot&) = delete;
    ~ThreadErrorSlot() { replace(nullptr); }

    // The caller receives the slot's reference and must release it.
    IErrorInfo* take() { return std::exchange(info_, nullptr); }
    void replace(IErrorInfo* adopted) {
        if (IErrorInfo* old = std::exchange(info_, adopted)) old->vtbl->Release(old);
    }

private:
    IErrorInfo* info_ = nullptr;
};

// Destroyed at thread exit, which releases any error information still held.
thread_local ThreadErrorSlot thread_error;

}  // namespace

void* CoTaskMemAlloc(std::size_t size) { return std::malloc(size); }

void CoTaskMemFree(void* memory) { std::free(memory); }

HRESULT SHStrDupW(LPCWSTR text, LPWSTR* copy) {
    if (copy == nullptr) return E_POINTER;
    *copy = nullptr;
    if (text == nullptr) return E_INVALIDARG;
    // Plus one for the terminator, which is copied as well.
    const std::size_t units = std::char_traits<char16_t>::length(text) + 1;
    auto* memory = static_cast<LPWSTR>(CoTaskMemAlloc(units * sizeof(char16_t)));
    if (memory == nullptr) return E_OUTOFMEMORY;
    std::memcpy(memory, text, units * sizeof(char16_t));
    *copy = memory;
    return S_OK;
}

HRESULT SetErrorInfo(ULONG, IErrorInfo* info) {
    // Adding the reference before replace keeps an object alive when it is already the one
    // installed, since replace releases the old one.
    if (info != nullptr) info->vtbl->AddRef(info);
    thread_error.replace(info);
    return S_OK;
}

HRESULT GetErrorInfo(ULONG, IErrorInfo** info) {
    if (info == nullptr) return E_POINTER;
    *info = thread_error.take();
    // After a take the slot is empty, so a second call gets S_FALSE and null.
    return *info != nullptr ? S_OK : S_FALSE;
}

BOOL RoOriginateErrorW(HRESULT error, UINT length, LPCWSTR message) {
    // `message` need not be NUL-terminated, since `length` counts its units; null is allowed only
    // with length 0, giving an empty message.
    if (!failed(error) || (message == nullptr && length != 0)) return 0;
    try {
        // Replacing the slot releases any earlier error information; allocation failure leaves the
        // slot unchanged.
        auto* object = new ErrorObject{{&error_table}, 1, std::u16string(message, length)};
        thread_error.replace(&object->iface);
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}
