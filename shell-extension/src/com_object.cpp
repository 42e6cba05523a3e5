/*
 * Builds one object that carries four interface records: identity, main, marshal and weak source,
 * each with its own table. unknown_slots and object_of use a record's offset to get from an
 * interface pointer back to the ComObject. Reference counts live in a separately allocated
 * WeakReference, which is released only after the object is deleted. create_and_query_object
 * builds the object and queries it, then drops its own hold, so the caller's pointer alone keeps
 * it.
 */
#include "com_object.hpp"

#include <new>

namespace tolvanex::shell {

using namespace com;

namespace {

// Reports no interface ids: a count of zero and a null array.
HRESULT get_iids(IInspectable*, ULONG* count, GUID** iids) {
    if (count == nullptr || iids == nullptr) return E_POINTER;
    *count = 0;
    *iids = nullptr;
    return S_OK;
}

// The offset lets the three common slots of the identity record find their ComObject.
constexpr IInspectableVtbl identity_table{
    unknown_slots<IInspectable, offsetof(ComObject, identity)>,
    get_iids,
    [](IInspectable*, HSTRING* name) { return write_out(name, nullptr); },  // null is the empty string
    [](IInspectable*, TrustLevel* level) { return write_out(level, BaseTrust); },
};

// The free-threaded marshaler's stand-in. This system has no apartments: every thread of the host
// already calls the object through its own pointer, so there is never anything to marshal.
constexpr IMarshalVtbl marshal_table{
    unknown_slots<IMarshal, offsetof(ComObject, marshal)>,
    [](IMarshal*, REFIID, void*, DWORD, void*, DWORD, GUID*) { return E_NOTIMPL; },
    [](IMarshal*, REFIID, void*, DWORD, void*, DWORD, DWORD*) { return E_NOTIMPL; },
    [](IMarshal*, IStream*, REFIID, void*, DWORD, void*, DWORD) { return E_NOTIMPL; },
    [](IMarshal*, IStream*, REFIID, void**) { return E_NOTIMPL; },
    [](IMarshal*, IStream*) { return E_NOTIMPL; },
    [](IMarshal*, DWORD) { return E_NOTIMPL; },
};

HRESULT get_weak_reference(IWeakReferenceSource* self, IWeakReference** reference) {
    if (reference == nullptr) return E_POINTER;
    *reference = object_of<offsetof(ComObject, weak_source)>(self)->counts->hand_out();
    return S_OK;
}

constexpr IWeakReferenceSourceVtbl weak_source_table{
    unknown_slots<IWeakReferenceSource, offsetof(ComObject, weak_source)>, get_weak_reference,
};

}  // namespace

ComObject::ComObject(const UnknownSlots<IUnknown>* main_table, const GUID& main_iid, WeakReference* counts)
    : identity{&identity_table},
      main{main_table},
      marshal{&marshal_table},
      weak_source{&weak_source_table},
      main_iid(&main_iid),
      counts(counts) {
    counts->track(&identity);
}

HRESULT query_interface(ComObject* object, REFIID riid, void** result) {
    if (riid == nullptr || result == nullptr) return E_POINTER;
    const GUID& iid = *riid;
    // Every query for IUnknown, from whichever record it starts, returns the identity record,
    // which gives the object one identity.
    if (iid == IID_IUnknown || iid == IID_IInspectable || iid == IID_IAgileObject) {
        *result = &object->identity;
    } else if (iid == *object->main_iid) {
        *result = &object->main;
    } else if (iid == IID_IMarshal) {
        *result = &object->marshal;
    } else if (iid == IID_IWeakReferenceSource) {
        *result = &object->weak_source;
    } else {
        *result = nullptr;
        return E_NOINTERFACE;
    }
    // A reference is added only when a record was found.
    add_ref(object);
    return S_OK;
}

ULONG add_ref(ComObject* object) { return object->counts->add_strong(); }

ULONG release(ComObject* object) {
    // `counts` is read before the delete, since the object's field is gone after it; the weak
    // release then drops the object's hold on the counts.
    WeakReference* counts = object->counts;
    const ULONG left = counts->release_strong();
    if (left == 0) {
        delete object;
        counts->release_weak();
    }
    return left;
}

HRESULT create_and_query_object(const UnknownSlots<IUnknown>* main_table, const GUID& main_iid, REFIID riid,
                                void** result) {
    WeakReference* counts = WeakReference::create();
    if (counts == nullptr) return E_OUTOFMEMORY;
    auto* object = new (std::nothrow) ComObject(main_table, main_iid, counts);
    if (object == nullptr) {
        // The object never took over the counts, so they are released here.
        counts->release_weak();
        return E_OUTOFMEMORY;
    }
    const HRESULT answer = query_interface(object, riid, result);
    // Drops the creator's hold; when the query failed, this releases the object and nothing is
    // handed out.
    release(object);
    return answer;
}

}  // namespace tolvanex::shell
