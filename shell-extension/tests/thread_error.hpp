#pragma once
// The calling thread's error information, as a host reads it.
#include <optional>
#include <string>
#include <string_view>

#include "com_ptr.hpp"
#include "com_runtime.hpp"

namespace tolvanex::testing {

inline void set_thread_error(com::HRESULT code, std::u16string_view message) {
    RoOriginateErrorW(code, static_cast<com::UINT>(message.size()), message.data());
}

inline void clear_thread_error() { SetErrorInfo(0, nullptr); }

// The message of the thread's error information, taking it; none when there is none.
inline std::optional<std::u16string> take_thread_error() {
    com::ComPtr<com::IErrorInfo> info;
    if (GetErrorInfo(0, info.put()) != com::S_OK) return std::nullopt;
    com::LPWSTR text = nullptr;
    info->vtbl->GetDescription(info.get(), &text);
    std::u16string message = text != nullptr ? text : u"";
    CoTaskMemFree(text);
    return message;
}

}  // namespace tolvanex::testing
