#pragma once
// The plain types and result codes of the component object binary interface, as the file manager's
// side and ours both see them. Sizes follow the Windows ABI: ULONG and DWORD are 32 bits wide.
#include <cstdint>

namespace tolvanex::com {

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using BOOL = std::int32_t;
using LPWSTR = char16_t*;
using LPCWSTR = const char16_t*;

struct GUID {
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    std::uint8_t data4[8];

    friend constexpr bool operator==(const GUID&, const GUID&) = default;
};
using REFIID = const GUID*;

constexpr HRESULT hresult(std::uint32_t bits) { return static_cast<HRESULT>(bits); }
constexpr bool failed(HRESULT result) { return result < 0; }

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = hresult(0x80004001);
constexpr HRESULT E_NOINTERFACE = hresult(0x80004002);
constexpr HRESULT E_POINTER = hresult(0x80004003);
constexpr HRESULT E_FAIL = hresult(0x80004005);
constexpr HRESULT E_UNEXPECTED = hresult(0x8000FFFF);
constexpr HRESULT E_OUTOFMEMORY = hresult(0x8007000E);
constexpr HRESULT E_INVALIDARG = hresult(0x80070057);
constexpr HRESULT CLASS_E_NOAGGREGATION = hresult(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = hresult(0x80040111);

// The end of a method with one out parameter: E_POINTER when it is null, else `value` written there
// and `result` returned.
template <class Out, class Value>
constexpr HRESULT write_out(Out* out, Value value, HRESULT result = S_OK) {
    if (out == nullptr) return E_POINTER;
    *out = value;
    return result;
}

}  // namespace tolvanex::com
