/*
 * Two atomic counters decide whether the library may be unloaded: each ModuleHold adds to one for
 * its lifetime, and hosts' lock calls move the other.
 */
#include "module_count.hpp"

#include <atomic>
#include <cstdint>

namespace tolvanex::shell {

namespace {
std::atomic<std::uint32_t> live_objects{0};
std::atomic<std::uint32_t> server_locks{0};
}  // namespace

ModuleHold::ModuleHold() { live_objects.fetch_add(1); }

ModuleHold::~ModuleHold() { live_objects.fetch_sub(1); }

void add_server_lock() { server_locks.fetch_add(1); }

void remove_server_lock() {
    std::uint32_t locks = server_locks.load();
    // Retries on contention and stops at 0 instead of wrapping to the largest value.
    while (locks != 0 && !server_locks.compare_exchange_weak(locks, locks - 1)) {
    }
}

bool library_in_use() { return live_objects.load() != 0 || server_locks.load() != 0; }

}  // namespace tolvanex::shell
