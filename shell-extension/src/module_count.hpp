#pragma once
// What keeps the library loaded: its live objects and the server locks of its hosts. The two are
// counted apart, so that a host that unlocks more often than it locked cannot make the library look
// unused while one of its objects still lives.

namespace tolvanex::shell {

void add_server_lock();
// Never takes the lock count below 0.
void remove_server_lock();
bool library_in_use();

// Held by every object of this library for as long as it lives.
class ModuleHold {
public:
    ModuleHold();
    ~ModuleHold();
    ModuleHold(const ModuleHold&) = delete;
    ModuleHold& operator=(const ModuleHold&) = delete;
};

}  // namespace tolvanex::shell
