#pragma once
// A failed call on its way out of an interface method: the code, and the error information that goes
// with it for the calling thread (none for a bare code of our own).
#include <expected>
#include <new>
#include <string_view>

#include "com_interfaces.hpp"
#include "com_ptr.hpp"

namespace tolvanex::shell {

class Failure {
public:
    // A code of our own that says all there is to say (E_POINTER, E_INVALIDARG, ...).
    static Failure plain(com::HRESULT code);
    // The code of a call that just failed, with the error information that call left for this thread.
    static Failure of_call(com::HRESULT code);
    // A code with a message of its own.
    static Failure with_message(com::HRESULT code, std::string_view message);

    // Installs the error information, if there is any, for the calling thread and returns the code.
    com::HRESULT report();

private:
    Failure(com::HRESULT code, com::ComPtr<com::IErrorInfo> info);

    com::HRESULT code_;
    com::ComPtr<com::IErrorInfo> info_;
};

template <class T>
using Result = std::expected<T, Failure>;

// S_OK, or the failure reported.
com::HRESULT report(Result<void> result);

// Runs an interface method's body so that running out of memory inside it comes back as E_OUTOFMEMORY
// instead of unwinding into the host.
template <class Body>
com::HRESULT guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return com::E_OUTOFMEMORY;
    }
}

}  // namespace tolvanex::shell
