/*
 * Implements the counting block as its own IWeakReference: the object's strong count and the weak
 * count live here, and the block is deleted when the weak count falls to 0, which may be after the
 * object itself is gone.
 */
#include "weak_reference.hpp"

#include <new>

namespace tolvanex::shell {

using namespace com;

const IWeakReferenceVtbl WeakReference::table{{query, add_ref, release}, resolve};

WeakReference::WeakReference() : iface_{&table} {}

WeakReference* WeakReference::create() noexcept { return new (std::nothrow) WeakReference(); }

WeakReference* WeakReference::of(IWeakReference* self) {
    // Recovers the block from its interface pointer by subtracting iface_'s offset.
    return reinterpret_cast<WeakReference*>(reinterpret_cast<char*>(self) - offsetof(WeakReference, iface_));
}

IWeakReference* WeakReference::hand_out() {
    weak_.fetch_add(1);
    return &iface_;
}

void WeakReference::release_weak() {
    if (weak_.fetch_sub(1) == 1) delete this;
}

HRESULT WeakReference::query(IWeakReference* self, REFIID riid, void** result) {
    if (riid == nullptr || result == nullptr) return E_POINTER;
    if (*riid != IID_IUnknown && *riid != IID_IWeakReference) {
        *result = nullptr;
        return E_NOINTERFACE;
    }
    *result = of(self)->hand_out();
    return S_OK;
}

ULONG WeakReference::add_ref(IWeakReference* self) { return of(self)->weak_.fetch_add(1) + 1; }

ULONG WeakReference::release(IWeakReference* self) {
    WeakReference* block = of(self);
    const ULONG left = block->weak_.fetch_sub(1) - 1;
    if (left == 0) delete block;
    return left;
}

HRESULT WeakReference::resolve(IWeakReference* self, REFIID riid, IInspectable** result) {
    if (riid == nullptr || result == nullptr) return E_POINTER;
    *result = nullptr;
    WeakReference* block = of(self);
    // A strong reference is taken only while another still exists: once the count is 0 the object is
    // gone for good.
    ULONG strong = block->strong_.load();
    // Compare-exchange so that a count another thread has just taken to 0 is never raised again;
    // on success this call holds a strong reference, which keeps object_ valid across the query.
    do {
        // A gone object yields S_OK with a null result.
        if (strong == 0) return S_OK;
    } while (!block->strong_.compare_exchange_weak(strong, strong + 1));
    IInspectable* object = block->object_;
    const HRESULT answer = object->vtbl->QueryInterface(object, riid, reinterpret_cast<void**>(result));
    // Drops the temporary strong reference; a successful query has taken its own.
    object->vtbl->Release(object);
    return answer;
}

}  // namespace tolvanex::shell
