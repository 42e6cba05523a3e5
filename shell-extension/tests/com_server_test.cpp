/*
 * Tests the library from outside through the fixture's `shell`: the ELF export list, argument
 * handling of the two exports and of CreateInstance, the interfaces each object answers and the
 * identity behind them, the one reference count under many threads, server locks, the IInspectable
 * answers and weak references racing the last release. Most checks end by asking can_unload_now,
 * so an object or lock left behind shows up as S_FALSE.
 */
#include <elf.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shell_fixture.hpp"

using namespace tolvanex::com;
using tolvanex::testing::command_class;
using tolvanex::testing::ShellTest;

namespace {

// Written where a call must not write.
void* const untouched = reinterpret_cast<void*>(0x5a5a);

template <class Interface>
Interface* query(IUnknown* object, const GUID& iid) {
    void* answer = nullptr;
    // Null on any answer but S_OK; on success the caller owns one reference.
    return object->vtbl->QueryInterface(object, &iid, &answer) == S_OK ? static_cast<Interface*>(answer) : nullptr;
}

template <class Interface>
IUnknown* unknown(Interface* object) {
    // Valid because every interface table begins with IUnknown's three slots.
    return reinterpret_cast<IUnknown*>(object);
}

template <class Record>
Record read_at(const std::vector<char>& file, std::size_t offset) {
    Record record;
    // memcpy instead of a cast, so records at any offset are read without alignment or aliasing
    // trouble.
    std::memcpy(&record, file.data() + offset, sizeof record);
    return record;
}

// The names that a shared library's dynamic symbol table defines for others to use.
std::set<std::string> defined_dynamic_symbols(const char* library) {
    std::ifstream in(library, std::ios::binary);
    const std::vector<char> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Reads the file as 64-bit ELF; section headers sit at e_shoff, each sizeof(Elf64_Shdr) apart.
    const auto header = read_at<Elf64_Ehdr>(file, 0);
    std::set<std::string> names;
    for (unsigned i = 0; i < header.e_shnum; ++i) {
        const auto section = read_at<Elf64_Shdr>(file, header.e_shoff + i * sizeof(Elf64_Shdr));
        if (section.sh_type != SHT_DYNSYM) continue;
        // A dynamic symbol table's sh_link names the section that holds its strings; st_name is an
        // offset into that section.
        const auto strings = read_at<Elf64_Shdr>(file, header.e_shoff + section.sh_link * sizeof(Elf64_Shdr));
        for (std::size_t at = 0; at < section.sh_size; at += sizeof(Elf64_Sym)) {
            const auto symbol = read_at<Elf64_Sym>(file, section.sh_offset + at);
            // Kept only when defined in the library (not SHN_UNDEF) and visible beyond it (not
            // local binding).
            if (symbol.st_shndx != SHN_UNDEF && ELF64_ST_BIND(symbol.st_info) != STB_LOCAL) {
                names.insert(file.data() + strings.sh_offset + symbol.st_name);
            }
        }
    }
    return names;
}

TEST(ShellExports, AreExactlyTheTwoEntryPoints) {
    // Any other defined, non-local dynamic symbol would make this set larger and fail the test.
    EXPECT_EQ(defined_dynamic_symbols(TOLVANEX_SHELL_LIBRARY),
              (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject"}));
}

TEST_F(ShellTest, ClassObjectWithANullArgumentWritesNothing) {
    void* answer = untouched;
    EXPECT_EQ(shell.get_class_object(nullptr, &IID_IClassFactory, &answer), E_POINTER);
    EXPECT_EQ(shell.get_class_object(&command_class, nullptr, &answer), E_POINTER);
    // Both null checks come before the out value is cleared, so it keeps the sentinel; a null out
    // pointer can only be refused.
    EXPECT_EQ(answer, untouched);
    EXPECT_EQ(shell.get_class_object(&command_class, &IID_IClassFactory, nullptr), E_POINTER);
}

TEST_F(ShellTest, ClassObjectOfAnotherClassIsNotAvailable) {
    GUID other = command_class;
    // Flipping one bit of the last byte gives a class id that differs from the command's in just
    // one place.
    other.data4[7] ^= 1;
    void* answer = untouched;
    EXPECT_EQ(shell.get_class_object(&other, &IID_IClassFactory, &answer), CLASS_E_CLASSNOTAVAILABLE);
    // Unlike the null-argument case, the out pointer is cleared before the class is checked.
    EXPECT_EQ(answer, nullptr);
    EXPECT_EQ(shell.can_unload_now(), S_OK);
}

// Asked through DllGetClassObject for the factory and through CreateInstance for the command; an object
// that no answer holds is gone at once, and an answered interface leads back to one identity.
TEST_F(ShellTest, EachObjectAnswersItsOwnInterfacesWithOneIdentity) {
    // An id that no object answers.
    constexpr GUID other{0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
    struct Row {
        const char* name;
        const GUID* iid;
        HRESULT factory;
        HRESULT command;
    };
    // The factory and the command give the same answers for identity, marshaling and the
    // weak-reference source; only the main interface differs, and IWeakReference is never answered
    // by the object itself.
    const Row rows[] = {
        {"IUnknown", &IID_IUnknown, S_OK, S_OK},
        {"IInspectable", &IID_IInspectable, S_OK, S_OK},
        {"IAgileObject", &IID_IAgileObject, S_OK, S_OK},
        {"IClassFactory", &IID_IClassFactory, S_OK, E_NOINTERFACE},
        {"IExplorerCommand", &IID_IExplorerCommand, E_NOINTERFACE, S_OK},
        {"IMarshal", &IID_IMarshal, S_OK, S_OK},
        {"IWeakReferenceSource", &IID_IWeakReferenceSource, S_OK, S_OK},
        {"IWeakReference", &IID_IWeakReference, E_NOINTERFACE, E_NOINTERFACE},
        {"IErrorInfo", &IID_IErrorInfo, E_NOINTERFACE, E_NOINTERFACE},
        {"another interface", &other, E_NOINTERFACE, E_NOINTERFACE},
    };
    for (const Row& row : rows) {
        for (const bool factory : {true, false}) {
            SCOPED_TRACE(std::string(factory ? "factory, " : "command, ") + row.name);
            void* answer = untouched;
            if (factory) {
                EXPECT_EQ(shell.get_class_object(&command_class, row.iid, &answer), row.factory);
            } else {
                // A fresh factory each pass; CreateInstance asks the new command for the row's
                // interface.
                const ComPtr<IClassFactory> maker = shell.factory();
                EXPECT_EQ(maker->vtbl->CreateInstance(maker.get(), nullptr, row.iid, &answer), row.command);
            }
            if (answer != nullptr) {
                const ComPtr<IUnknown> held(static_cast<IUnknown*>(answer));
                // Identity rules: IUnknown from any answered interface is one pointer, and asking
                // that identity for the row's id again gives back the very pointer first handed
                // out.
                const ComPtr<IUnknown> identity(query<IUnknown>(held.get(), IID_IUnknown));
                ASSERT_TRUE(identity);
                const ComPtr<IUnknown> again(query<IUnknown>(identity.get(), *row.iid));
                EXPECT_EQ(again.get(), held.get());
                const ComPtr<IUnknown> identity_again(query<IUnknown>(again.get(), IID_IUnknown));
                EXPECT_EQ(identity_again.get(), identity.get());
            }
            // By here every ComPtr of the pass is destroyed, so a creation reference that lingered
            // would show as S_FALSE.
            EXPECT_EQ(shell.can_unload_now(), S_OK);
        }
    }
}

TEST_F(ShellTest, QueryInterfaceWithANullArgumentFails) {
    const ComPtr<IClassFactory> factory = shell.factory();
    const ComPtr<IExplorerCommand> command = shell.command();
    for (IUnknown* object : {unknown(factory.get()), unknown(command.get())}) {
        void* answer = untouched;
        EXPECT_EQ(object->vtbl->QueryInterface(object, nullptr, &answer), E_POINTER);
        // A null id is refused before anything is written; a null out pointer can only be refused.
        EXPECT_EQ(answer, untouched);
        EXPECT_EQ(object->vtbl->QueryInterface(object, &IID_IUnknown, nullptr), E_POINTER);
    }
}

TEST_F(ShellTest, AddRefAndReleaseShareOneCountThroughEveryInterface) {
    ComPtr<IExplorerCommand> command = shell.command();
    IUnknown* identity = query<IUnknown>(unknown(command.get()), IID_IUnknown);
    IMarshal* marshal = query<IMarshal>(identity, IID_IMarshal);
    ASSERT_NE(marshal, nullptr);
    // The command's own reference, the identity and the marshaler make 3; AddRef through a fourth
    // interface gives 4, so all of them share one count.
    EXPECT_EQ(command->vtbl->AddRef(command.get()), 4u);
    EXPECT_EQ(marshal->vtbl->Release(marshal), 3u);
    EXPECT_EQ(identity->vtbl->Release(identity), 2u);
    EXPECT_EQ(command->vtbl->Release(command.get()), 1u);
    // One reference left keeps the object, and with it the library.
    EXPECT_EQ(shell.can_unload_now(), S_FALSE);
    // Detached so that the ComPtr does not release again after the count reaches 0.
    IExplorerCommand* last = command.detach();
    EXPECT_EQ(last->vtbl->Release(last), 0u);
}

TEST_F(ShellTest, EightThreadsCountingAtOnceEndAtZero) {
    const ComPtr<IClassFactory> factory = shell.factory();
    ComPtr<IExplorerCommand> command = shell.command();
    IUnknown* identity = query<IUnknown>(unknown(command.get()), IID_IUnknown);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            // Each pass is balanced, so a lost update in the shared count would show in the final
            // values.
            for (int i = 0; i < 20000; ++i) {
                command->vtbl->AddRef(command.get());
                identity->vtbl->AddRef(identity);
                command->vtbl->Release(command.get());
                identity->vtbl->Release(identity);
                // Every tenth pass makes and at once drops another command, so creation and
                // destruction run beside the counting.
                if (i % 10 == 0) {
                    ComPtr<IUnknown> another;
                    factory->vtbl->CreateInstance(factory.get(), nullptr, &IID_IUnknown,
                                                  reinterpret_cast<void**>(another.put()));
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    // Only the queried identity reference and the command's own remain: 2 before this release.
    EXPECT_EQ(identity->vtbl->Release(identity), 1u);
    IExplorerCommand* last = command.detach();
    EXPECT_EQ(last->vtbl->Release(last), 0u);
}

TEST_F(ShellTest, ServerLocksKeepTheLibraryAndUnbalancedUnlocksTakeNothingAway) {
    {
        const ComPtr<IClassFactory> factory = shell.factory();
        // Two unlocks with no lock held must leave the lock count at 0, not wrap it.
        EXPECT_EQ(factory->vtbl->LockServer(factory.get(), 0), S_OK);
        EXPECT_EQ(factory->vtbl->LockServer(factory.get(), 0), S_OK);
        // The factory's ModuleHold counts apart from the locks, so the unbalanced unlocks cannot
        // hide it.
        EXPECT_EQ(shell.can_unload_now(), S_FALSE) << "the factory still lives";
        EXPECT_EQ(factory->vtbl->LockServer(factory.get(), 1), S_OK);
    }
    // The factory is gone, so only the one lock taken above holds the library.
    EXPECT_EQ(shell.can_unload_now(), S_FALSE) << "a lock is held";
    const ComPtr<IClassFactory> factory = shell.factory();
    // Balances that lock, so the test leaves no lock behind.
    EXPECT_EQ(factory->vtbl->LockServer(factory.get(), 0), S_OK);
}

TEST_F(ShellTest, CreateInstanceRefusesBadArgumentsAndAggregation) {
    const ComPtr<IClassFactory> factory = shell.factory();
    struct Row {
        const char* what;
        bool outer;
        const GUID* iid;
        bool out;
        HRESULT expected;
        void* left;
    };
    // The `left` column says what the out value holds after the refusal: a null id is refused
    // before the out pointer is cleared, while aggregation and a missing interface leave null.
    const Row rows[] = {
        {"a null interface id", false, nullptr, true, E_POINTER, untouched},
        {"a null out pointer", false, &IID_IExplorerCommand, false, E_POINTER, nullptr},
        {"an outer object", true, &IID_IUnknown, true, CLASS_E_NOAGGREGATION, nullptr},
        {"an interface the command lacks", false, &IID_IClassFactory, true, E_NOINTERFACE, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        void* answer = untouched;
        // Any non-null outer will do: CreateInstance refuses aggregation without looking at it.
        IUnknown* outer = row.outer ? unknown(factory.get()) : nullptr;
        EXPECT_EQ(factory->vtbl->CreateInstance(factory.get(), outer, row.iid, row.out ? &answer : nullptr),
                  row.expected);
        if (row.out) {
            EXPECT_EQ(answer, row.left);
        }
    }
}

TEST_F(ShellTest, InspectableAnswersNoInterfacesAnEmptyNameAndBaseTrust) {
    const ComPtr<IClassFactory> factory = shell.factory();
    const ComPtr<IExplorerCommand> command = shell.command();
    for (IUnknown* object : {unknown(factory.get()), unknown(command.get())}) {
        const ComPtr<IInspectable> inspectable(query<IInspectable>(object, IID_IInspectable));
        ASSERT_TRUE(inspectable);
        IInspectable* self = inspectable.get();
        // Start values that the calls must overwrite: a nonzero count, a non-null list and name,
        // and a trust level other than BaseTrust.
        ULONG count = 7;
        GUID* iids = static_cast<GUID*>(untouched);
        EXPECT_EQ(self->vtbl->GetIids(self, &count, &iids), S_OK);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(iids, nullptr);
        EXPECT_EQ(self->vtbl->GetIids(self, nullptr, &iids), E_POINTER);
        EXPECT_EQ(self->vtbl->GetIids(self, &count, nullptr), E_POINTER);
        HSTRING name = static_cast<HSTRING>(untouched);
        EXPECT_EQ(self->vtbl->GetRuntimeClassName(self, &name), S_OK);
        EXPECT_EQ(name, nullptr);
        EXPECT_EQ(self->vtbl->GetRuntimeClassName(self, nullptr), E_POINTER);
        TrustLevel level = FullTrust;
        EXPECT_EQ(self->vtbl->GetTrustLevel(self, &level), S_OK);
        EXPECT_EQ(level, BaseTrust);
        EXPECT_EQ(self->vtbl->GetTrustLevel(self, nullptr), E_POINTER);
    }
}

// Empty when the command answers no weak-reference source or GetWeakReference writes nothing.
ComPtr<IWeakReference> weak_reference_to(IExplorerCommand* command) {
    const ComPtr<IWeakReferenceSource> source(query<IWeakReferenceSource>(unknown(command), IID_IWeakReferenceSource));
    ComPtr<IWeakReference> reference;
    if (source) source->vtbl->GetWeakReference(source.get(), reference.put());
    return reference;
}

// Checks Resolve's code against `expected` and takes ownership of whatever it wrote, so a null
// result gives an empty pointer.
ComPtr<IExplorerCommand> resolve(const ComPtr<IWeakReference>& reference, HRESULT expected = S_OK) {
    IInspectable* resolved = static_cast<IInspectable*>(untouched);
    EXPECT_EQ(reference->vtbl->Resolve(reference.get(), &IID_IExplorerCommand, &resolved), expected);
    return ComPtr<IExplorerCommand>(reinterpret_cast<IExplorerCommand*>(resolved));
}

TEST_F(ShellTest, WeakReferenceResolvesOnlyWhileTheObjectLivesAndDoesNotKeepItAlive) {
    ComPtr<IExplorerCommand> command = shell.command();
    const ComPtr<IWeakReference> reference = weak_reference_to(command.get());
    ASSERT_TRUE(reference);
    // The resolved command is the very interface pointer already held.
    EXPECT_EQ(resolve(reference).get(), command.get());
    IInspectable* resolved = static_cast<IInspectable*>(untouched);
    EXPECT_EQ(reference->vtbl->Resolve(reference.get(), &IID_IClassFactory, &resolved), E_NOINTERFACE);
    EXPECT_EQ(resolved, nullptr);

    IExplorerCommand* last = command.detach();
    // The last strong reference reaches 0 even though a weak reference is still alive.
    EXPECT_EQ(last->vtbl->Release(last), 0u) << "the weak reference holds no strong one";
    // A gone object resolves to S_OK with null, which resolve checks through its default expected
    // code.
    EXPECT_EQ(resolve(reference).get(), nullptr);
    // The weak reference's block holds a ModuleHold of its own.
    EXPECT_EQ(shell.can_unload_now(), S_FALSE) << "the weak reference is code of the library too";
}

TEST_F(ShellTest, WeakReferencesResolvingWhileTheLastReferenceGoesNeverReachAGoneObject) {
    for (int round = 0; round < 100; ++round) {
        ComPtr<IExplorerCommand> command = shell.command();
        const ComPtr<IWeakReference> reference = weak_reference_to(command.get());
        ASSERT_TRUE(reference);
        std::atomic<bool> go{false};
        std::vector<std::thread> resolvers;
        for (int t = 0; t < 4; ++t) {
            resolvers.emplace_back([&] {
                // The threads spin on `go` so that their resolves start as close as possible to
                // the reset below.
                while (!go.load()) {
                }
                for (int i = 0; i < 200; ++i) {
                    IInspectable* resolved = nullptr;
                    reference->vtbl->Resolve(reference.get(), &IID_IExplorerCommand, &resolved);
                    // A resolve may win the race and hold the object briefly; its release then
                    // destroys the object instead of the reset.
                    if (resolved != nullptr) resolved->vtbl->Release(resolved);
                }
            });
        }
        go.store(true);
        // Drops the only strong reference while the resolvers run; resolve only raises a nonzero
        // strong count, so none of them can revive the object.
        command.reset();
        for (std::thread& resolver : resolvers) resolver.join();
        // Once every thread is done, the object must be gone.
        EXPECT_EQ(resolve(reference).get(), nullptr);
    }
}

}  // namespace
