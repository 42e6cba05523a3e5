#pragma once
// The reference counts of one object, kept in a block of their own that is also the object's weak
// reference: a weak reference holds the block, not the object, so it neither keeps the object alive
// nor points at it once it is gone.
#include <atomic>

#include "com_interfaces.hpp"
#include "module_count.hpp"

namespace tolvanex::shell {

class WeakReference {
public:
    // Null when memory runs out. Counts one strong reference for the object that `track` names.
    static WeakReference* create() noexcept;
    void track(com::IInspectable* object) { object_ = object; }

    com::ULONG add_strong() { return strong_.fetch_add(1) + 1; }
    // The new strong count; at 0 the caller destroys the object and then calls `release_weak`.
    com::ULONG release_strong() { return strong_.fetch_sub(1) - 1; }

    // A weak reference for a caller (one more weak count).
    com::IWeakReference* hand_out();
    void release_weak();

private:
    WeakReference();
    static WeakReference* of(com::IWeakReference* self);
    static com::HRESULT query(com::IWeakReference* self, com::REFIID riid, void** result);
    static com::ULONG add_ref(com::IWeakReference* self);
    static com::ULONG release(com::IWeakReference* self);
    static com::HRESULT resolve(com::IWeakReference* self, com::REFIID riid, com::IInspectable** result);
    static const com::IWeakReferenceVtbl table;

    com::IWeakReference iface_;
    std::atomic<com::ULONG> strong_{1};
    std::atomic<com::ULONG> weak_{1};  // the object's own hold, plus one per reference handed out
    com::IInspectable* object_ = nullptr;  // valid only while strong_ is above 0
    ModuleHold hold_;
};

}  // namespace tolvanex::shell
