/*
 * The factory's interface table: CreateInstance hands each request to the command's creator,
 * LockServer moves the server-lock count, and the IUnknown slots come from the shared object code.
 */
#include "open_folder_command_factory.hpp"

#include "com_object.hpp"
#include "module_count.hpp"
#include "open_folder_command.hpp"

namespace tolvanex::shell {

using namespace com;

namespace {

HRESULT create_instance(IClassFactory*, IUnknown* outer, REFIID riid, void** result) {
    if (riid == nullptr || result == nullptr) return E_POINTER;
    *result = nullptr;
    // Refused after the out pointer is cleared, so the caller sees null together with
    // CLASS_E_NOAGGREGATION.
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return create_open_folder_command(riid, result);
}

HRESULT lock_server(IClassFactory*, BOOL lock) {
    if (lock) {
        add_server_lock();
    } else {
        remove_server_lock();
    }
    return S_OK;
}

constexpr IClassFactoryVtbl factory_table{main_unknown_slots<IClassFactory>, create_instance, lock_server};

}  // namespace

HRESULT create_open_folder_command_factory(REFIID riid, void** result) {
    return create_and_query(factory_table, IID_IClassFactory, riid, result);
}

}  // namespace tolvanex::shell
