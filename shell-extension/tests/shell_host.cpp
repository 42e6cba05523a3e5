// A host with nothing of ours linked in: loads the shell extension library named by its argument,
// takes its class factory, and prints the file of the runtime library that the loader found for it.
#include <dlfcn.h>
#include <link.h>

#include <cstdio>

#include "com_interfaces.hpp"
#include "com_server.hpp"
#include "command_class.hpp"

using namespace tolvanex;

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 3;
    }
    const auto get_class_object = reinterpret_cast<com::DllGetClassObjectFunction>(dlsym(library, "DllGetClassObject"));
    com::IClassFactory* factory = nullptr;
    if (get_class_object == nullptr ||
        get_class_object(&testing::command_class, &com::IID_IClassFactory, reinterpret_cast<void**>(&factory)) !=
            com::S_OK) {
        return 4;
    }
    factory->vtbl->Release(factory);
    void* runtime = dlopen("libtolvanex_com_runtime.so", RTLD_NOW | RTLD_NOLOAD);
    link_map* map = nullptr;
    if (runtime == nullptr || dlinfo(runtime, RTLD_DI_LINKMAP, &map) != 0) return 5;
    std::printf("%s\n", map->l_name);
    return 0;
}
