/*
 * Declares interfaces as plain structs that hold one pointer to a constant table of function
 * pointers. Each table derives from UnknownSlots, so its first three slots are QueryInterface,
 * AddRef and Release, followed by the interface's own slots in declaration order. A host calls a
 * slot by its position, so reordering, inserting or removing a member breaks every caller. The
 * GUID constants are compared by value against the id a caller passes to QueryInterface.
 */
#pragma once
// The interface tables of the component object binary interface that the command and its hosts use,
// in their Windows slot order. An interface pointer points at a record whose first member is the
// table; every method takes that pointer first.
#include "com_types.hpp"

namespace tolvanex::com {

// Types that only pass through unused slots.
struct IBindCtx;
struct IEnumExplorerCommand;
struct IEnumShellItems;
struct IStream;
struct PROPERTYKEY;
struct HSTRING__;
using HSTRING = HSTRING__*;

// Self makes each table's slots take its own interface pointer, so implementations need no casts;
// the base part is laid out before the derived slots.
template <class Self>
struct UnknownSlots {
    HRESULT (*QueryInterface)(Self* self, REFIID riid, void** object);
    ULONG (*AddRef)(Self* self);
    ULONG (*Release)(Self* self);
};

// The generic view: every interface's table begins with the same three slots, so any interface
// pointer can be called through this type for reference counting and queries.
struct IUnknown {
    const UnknownSlots<IUnknown>* vtbl;
};

// The fixed 32-bit underlying type keeps the enum the size the binary interface expects.
enum TrustLevel : std::int32_t { BaseTrust = 0, PartialTrust = 1, FullTrust = 2 };

struct IInspectable;
// Slot order after the three common ones: GetIids, GetRuntimeClassName, GetTrustLevel.
struct IInspectableVtbl : UnknownSlots<IInspectable> {
    HRESULT (*GetIids)(IInspectable* self, ULONG* count, GUID** iids);
    HRESULT (*GetRuntimeClassName)(IInspectable* self, HSTRING* name);
    HRESULT (*GetTrustLevel)(IInspectable* self, TrustLevel* level);
};
struct IInspectable {
    const IInspectableVtbl* vtbl;
};

struct IClassFactory;
// CreateInstance takes an outer object for aggregation; a factory that does not aggregate refuses
// a non-null one.
struct IClassFactoryVtbl : UnknownSlots<IClassFactory> {
    HRESULT (*CreateInstance)(IClassFactory* self, IUnknown* outer, REFIID riid, void** object);
    HRESULT (*LockServer)(IClassFactory* self, BOOL lock);
};
struct IClassFactory {
    const IClassFactoryVtbl* vtbl;
};

using SFGAOF = ULONG;
using SIGDN = std::int32_t;
// The unsigned literal exceeds the int32 range, so the cast yields a negative value with the same
// bits.
constexpr SIGDN SIGDN_FILESYSPATH = static_cast<SIGDN>(0x80058000u);

struct IShellItem;
struct IShellItemVtbl : UnknownSlots<IShellItem> {
    HRESULT (*BindToHandler)(IShellItem* self, IBindCtx* context, const GUID* handler, REFIID riid, void** object);
    HRESULT (*GetParent)(IShellItem* self, IShellItem** parent);
    // The name comes back as a string in task memory that the caller frees with CoTaskMemFree.
    HRESULT (*GetDisplayName)(IShellItem* self, SIGDN form, LPWSTR* name);
    HRESULT (*GetAttributes)(IShellItem* self, SFGAOF mask, SFGAOF* attributes);
    HRESULT (*Compare)(IShellItem* self, IShellItem* other, DWORD hint, int* order);
};
struct IShellItem {
    const IShellItemVtbl* vtbl;
};

struct IShellItemArray;
// Seven slots follow the common three; GetCount and GetItemAt are the sixth and seventh.
struct IShellItemArrayVtbl : UnknownSlots<IShellItemArray> {
    HRESULT (*BindToHandler)(IShellItemArray* self, IBindCtx* context, const GUID* handler, REFIID riid, void** object);
    HRESULT (*GetPropertyStore)(IShellItemArray* self, std::int32_t flags, REFIID riid, void** store);
    HRESULT (*GetPropertyDescriptionList)(IShellItemArray* self, const PROPERTYKEY* type, REFIID riid, void** list);
    HRESULT (*GetAttributes)(IShellItemArray* self, std::int32_t flags, SFGAOF mask, SFGAOF* attributes);
    HRESULT (*GetCount)(IShellItemArray* self, DWORD* count);
    HRESULT (*GetItemAt)(IShellItemArray* self, DWORD index, IShellItem** item);
    HRESULT (*EnumItems)(IShellItemArray* self, IEnumShellItems** items);
};
struct IShellItemArray {
    const IShellItemArrayVtbl* vtbl;
};

using EXPCMDSTATE = DWORD;
// State values written by GetState.
constexpr EXPCMDSTATE ECS_ENABLED = 0;
constexpr EXPCMDSTATE ECS_HIDDEN = 2;
using EXPCMDFLAGS = DWORD;
constexpr EXPCMDFLAGS ECF_DEFAULT = 0;

struct IExplorerCommand;
struct IExplorerCommandVtbl : UnknownSlots<IExplorerCommand> {
    // The strings that GetTitle, GetIcon and GetToolTip hand back are in task memory and become
    // the caller's to free.
    HRESULT (*GetTitle)(IExplorerCommand* self, IShellItemArray* items, LPWSTR* name);
    HRESULT (*GetIcon)(IExplorerCommand* self, IShellItemArray* items, LPWSTR* icon);
    HRESULT (*GetToolTip)(IExplorerCommand* self, IShellItemArray* items, LPWSTR* tip);
    HRESULT (*GetCanonicalName)(IExplorerCommand* self, GUID* name);
    // ok_to_be_slow is a BOOL, so 32 bits wide, not a C++ bool.
    HRESULT (*GetState)(IExplorerCommand* self, IShellItemArray* items, BOOL ok_to_be_slow, EXPCMDSTATE* state);
    HRESULT (*Invoke)(IExplorerCommand* self, IShellItemArray* items, IBindCtx* context);
    HRESULT (*GetFlags)(IExplorerCommand* self, EXPCMDFLAGS* flags);
    HRESULT (*EnumSubCommands)(IExplorerCommand* self, IEnumExplorerCommand** commands);
};
struct IExplorerCommand {
    const IExplorerCommandVtbl* vtbl;
};

struct IMarshal;
// Every slot here keeps its parameters even where an implementation ignores them, because the slot
// signatures must match the host's.
struct IMarshalVtbl : UnknownSlots<IMarshal> {
    HRESULT (*GetUnmarshalClass)(IMarshal* self, REFIID riid, void* object, DWORD context, void* reserved,
                                 DWORD flags, GUID* unmarshaler);
    HRESULT (*GetMarshalSizeMax)(IMarshal* self, REFIID riid, void* object, DWORD context, void* reserved,
                                 DWORD flags, DWORD* size);
    HRESULT (*MarshalInterface)(IMarshal* self, IStream* stream, REFIID riid, void* object, DWORD context,
                                void* reserved, DWORD flags);
    HRESULT (*UnmarshalInterface)(IMarshal* self, IStream* stream, REFIID riid, void** object);
    HRESULT (*ReleaseMarshalData)(IMarshal* self, IStream* stream);
    HRESULT (*DisconnectObject)(IMarshal* self, DWORD reserved);
};
struct IMarshal {
    const IMarshalVtbl* vtbl;
};

struct IWeakReference;
struct IWeakReferenceVtbl : UnknownSlots<IWeakReference> {
    // Resolve hands back an IInspectable, not the interface asked for; the caller queries it
    // further.
    HRESULT (*Resolve)(IWeakReference* self, REFIID riid, IInspectable** object);
};
struct IWeakReference {
    const IWeakReferenceVtbl* vtbl;
};

struct IWeakReferenceSource;
struct IWeakReferenceSourceVtbl : UnknownSlots<IWeakReferenceSource> {
    // The weak reference handed out carries a reference that the caller releases.
    HRESULT (*GetWeakReference)(IWeakReferenceSource* self, IWeakReference** reference);
};
struct IWeakReferenceSource {
    const IWeakReferenceSourceVtbl* vtbl;
};

// The thread's error information. Its texts come back in task memory (free them with CoTaskMemFree)
// where Windows hands out its own string type.
struct IErrorInfo;
struct IErrorInfoVtbl : UnknownSlots<IErrorInfo> {
    HRESULT (*GetGUID)(IErrorInfo* self, GUID* interface_id);
    HRESULT (*GetSource)(IErrorInfo* self, LPWSTR* source);
    HRESULT (*GetDescription)(IErrorInfo* self, LPWSTR* description);
    HRESULT (*GetHelpFile)(IErrorInfo* self, LPWSTR* help_file);
    HRESULT (*GetHelpContext)(IErrorInfo* self, DWORD* help_context);
};
struct IErrorInfo {
    const IErrorInfoVtbl* vtbl;
};

// Each interface id is compared field by field through GUID's defaulted equality.
constexpr GUID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID IID_IClassFactory{0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID IID_IMarshal{0x00000003, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID IID_IWeakReference{0x00000037, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID IID_IWeakReferenceSource{0x00000038, 0x0000, 0x0000,
                                        {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID IID_IInspectable{0xAF86E2E0, 0xB12D, 0x4C6A, {0x9C, 0x5A, 0xD7, 0xAA, 0x65, 0x10, 0x1E, 0x90}};
// No table is declared for this id; it is only an identity to answer in QueryInterface.
constexpr GUID IID_IAgileObject{0x94EA2B94, 0xE9CC, 0x49E0, {0xC0, 0xFF, 0xEE, 0x64, 0xCA, 0x8F, 0x5B, 0x90}};
constexpr GUID IID_IExplorerCommand{0xA08CE4D0, 0xFA25, 0x44AB, {0xB5, 0x7C, 0xC7, 0xB1, 0xC3, 0x23, 0xE0, 0xB9}};
constexpr GUID IID_IErrorInfo{0x1CF2B120, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xF9, 0xB0}};

}  // namespace tolvanex::com
