#pragma once
// Our stand-in for the system services that a component and its host share: task memory, string
// copies and the thread's error information. It lives in its own library, libtolvanex_com_runtime.so,
// so that the command library and its host reach one copy of it.
#include <cstddef>

#include "com_interfaces.hpp"

#define TOLVANEX_COM_RUNTIME extern "C" __attribute__((visibility("default")))

// Task memory: what one side allocates and the other frees.
TOLVANEX_COM_RUNTIME void* CoTaskMemAlloc(std::size_t size);
TOLVANEX_COM_RUNTIME void CoTaskMemFree(void* memory);

// A copy of a NUL-terminated string in task memory; *copy is null on failure.
TOLVANEX_COM_RUNTIME tolvanex::com::HRESULT SHStrDupW(tolvanex::com::LPCWSTR text, tolvanex::com::LPWSTR* copy);

// Installs `info` (which may be null) as the calling thread's error information.
TOLVANEX_COM_RUNTIME tolvanex::com::HRESULT SetErrorInfo(tolvanex::com::ULONG reserved,
                                                         tolvanex::com::IErrorInfo* info);
// Hands the calling thread's error information to the caller and clears it; S_FALSE when there is none.
TOLVANEX_COM_RUNTIME tolvanex::com::HRESULT GetErrorInfo(tolvanex::com::ULONG reserved,
                                                         tolvanex::com::IErrorInfo** info);
// Installs a new error information with the `length` UTF-16 units of `message` for the calling thread.
// FALSE when `error` is not a failure or nothing could be installed.
TOLVANEX_COM_RUNTIME tolvanex::com::BOOL RoOriginateErrorW(tolvanex::com::HRESULT error,
                                                           tolvanex::com::UINT length,
                                                           tolvanex::com::LPCWSTR message);
