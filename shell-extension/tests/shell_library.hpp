#pragma once
// A fresh copy of the shell extension library, loaded as a file manager loads it, with the fake
// program beside it.
#include <dlfcn.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "com_interfaces.hpp"
#include "command_class.hpp"
#include "com_ptr.hpp"
#include "com_server.hpp"

namespace tolvanex::testing {

class ShellLibrary {
public:
    // Copies the library into `folder` (made here) with the fake program beside it as `tolvanex`,
    // and loads the copy by `name` (by default its full path), as a host would.
    explicit ShellLibrary(const std::filesystem::path& folder, const std::string& name = {}) : folder_(folder) {
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(TOLVANEX_SHELL_LIBRARY, folder / "libtolvanex_shell.so");
        std::filesystem::copy_file(TOLVANEX_FAKE_PROGRAM, program());
        const std::string load_name = name.empty() ? (folder / "libtolvanex_shell.so").string() : name;
        handle_ = dlopen(load_name.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) throw std::runtime_error(std::string("dlopen: ") + dlerror());
        get_class_object_ = reinterpret_cast<com::DllGetClassObjectFunction>(dlsym(handle_, "DllGetClassObject"));
        can_unload_now_ = reinterpret_cast<com::DllCanUnloadNowFunction>(dlsym(handle_, "DllCanUnloadNow"));
        if (get_class_object_ == nullptr || can_unload_now_ == nullptr) throw std::runtime_error("missing export");
    }
    ~ShellLibrary() { dlclose(handle_); }
    ShellLibrary(const ShellLibrary&) = delete;
    ShellLibrary& operator=(const ShellLibrary&) = delete;

    std::filesystem::path program() const { return folder_ / "tolvanex"; }

    com::HRESULT get_class_object(const com::GUID* class_id, com::REFIID riid, void** object) const {
        return get_class_object_(class_id, riid, object);
    }
    com::HRESULT can_unload_now() const { return can_unload_now_(); }

    com::ComPtr<com::IClassFactory> factory() const {
        com::ComPtr<com::IClassFactory> factory;
        if (get_class_object(&command_class, &com::IID_IClassFactory, reinterpret_cast<void**>(factory.put())) !=
            com::S_OK) {
            throw std::runtime_error("no class factory");
        }
        return factory;
    }

    com::ComPtr<com::IExplorerCommand> command() const {
        const com::ComPtr<com::IClassFactory> maker = factory();
        com::ComPtr<com::IExplorerCommand> command;
        if (maker->vtbl->CreateInstance(maker.get(), nullptr, &com::IID_IExplorerCommand,
                                        reinterpret_cast<void**>(command.put())) != com::S_OK) {
            throw std::runtime_error("no command");
        }
        return command;
    }

private:
    std::filesystem::path folder_;
    void* handle_ = nullptr;
    com::DllGetClassObjectFunction get_class_object_ = nullptr;
    com::DllCanUnloadNowFunction can_unload_now_ = nullptr;
};

}  // namespace tolvanex::testing
