// The library's only two exports.
#include <type_traits>

#include "com_server.hpp"
#include "module_count.hpp"
#include "open_folder_command.hpp"
#include "open_folder_command_factory.hpp"

using namespace tolvanex::com;

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(const GUID* class_id, REFIID riid,
                                                                             void** object) {
    if (class_id == nullptr || riid == nullptr || object == nullptr) return E_POINTER;
    *object = nullptr;
    if (*class_id != tolvanex::shell::open_folder_command_class) return CLASS_E_CLASSNOTAVAILABLE;
    return tolvanex::shell::create_open_folder_command_factory(riid, object);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
    return tolvanex::shell::library_in_use() ? S_FALSE : S_OK;
}

// The host looks the exports up by name: make sure they keep the types it expects.
static_assert(std::is_same_v<decltype(&DllGetClassObject), DllGetClassObjectFunction>);
static_assert(std::is_same_v<decltype(&DllCanUnloadNow), DllCanUnloadNowFunction>);
