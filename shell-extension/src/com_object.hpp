#pragma once
// What the library's two kinds of object share. Each is an identity interface (answering IUnknown,
// IInspectable and IAgileObject), one main interface (IClassFactory or IExplorerCommand), the
// marshaler and the weak-reference source, all on one reference count. The objects carry no data of
// their own, so the main interface's table is all that tells them apart.
#include <cstddef>

#include "com_interfaces.hpp"
#include "module_count.hpp"
#include "weak_reference.hpp"

namespace tolvanex::shell {

struct ComObject {
    com::IInspectable identity;
    com::IUnknown main;  // its table is the main interface's, which begins with IUnknown's slots
    com::IMarshal marshal;
    com::IWeakReferenceSource weak_source;
    const com::GUID* main_iid;
    WeakReference* counts;
    ModuleHold hold;

    ComObject(const com::UnknownSlots<com::IUnknown>* main_table, const com::GUID& main_iid,
              WeakReference* counts);
};

com::HRESULT query_interface(ComObject* object, com::REFIID riid, void** result);
com::ULONG add_ref(ComObject* object);
com::ULONG release(ComObject* object);

// The object that holds the interface `self`, which sits `Offset` bytes into it.
template <std::size_t Offset, class Interface>
ComObject* object_of(Interface* self) {
    return reinterpret_cast<ComObject*>(reinterpret_cast<char*>(self) - Offset);
}

// The IUnknown slots of an interface that sits `Offset` bytes into a ComObject.
template <class Interface, std::size_t Offset>
constexpr com::UnknownSlots<Interface> unknown_slots{
    [](Interface* self, com::REFIID riid, void** result) {
        return query_interface(object_of<Offset>(self), riid, result);
    },
    [](Interface* self) { return add_ref(object_of<Offset>(self)); },
    [](Interface* self) { return release(object_of<Offset>(self)); },
};

template <class Interface>
constexpr const com::UnknownSlots<Interface>& main_unknown_slots = unknown_slots<Interface, offsetof(ComObject, main)>;

com::HRESULT create_and_query_object(const com::UnknownSlots<com::IUnknown>* main_table, const com::GUID& main_iid,
                                     com::REFIID riid, void** result);

// Makes an object whose main interface uses `main_table` and answers `main_iid`, asks it for `riid`
// and drops the creation reference, so that an object nobody asked for is gone at once. Returns the
// answer of the query, or E_OUTOFMEMORY.
template <class Table>
com::HRESULT create_and_query(const Table& main_table, const com::GUID& main_iid, com::REFIID riid, void** result) {
    // Every table begins with IUnknown's three slots, so the main interface can be held as an IUnknown.
    return create_and_query_object(reinterpret_cast<const com::UnknownSlots<com::IUnknown>*>(&main_table), main_iid,
                                   riid, result);
}

}  // namespace tolvanex::shell
