#pragma once
// The two entry points that an in-process server library offers its host, looked up by name.
#include "com_types.hpp"

namespace tolvanex::com {

// Hands out the class factory of the class `class_id`, asked for the interface `riid`.
using DllGetClassObjectFunction = HRESULT (*)(const GUID* class_id, REFIID riid, void** object);
// S_OK when nothing of the library is in use any more, so that the host may unload it; else S_FALSE.
using DllCanUnloadNowFunction = HRESULT (*)();

}  // namespace tolvanex::com
