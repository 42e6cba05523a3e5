#pragma once
// Starting the program's threads: detached, never joined, default stack size.
#include <functional>

namespace tolvanex {

// Runs `body` on a new detached thread. A thread the system refuses to start is a broken start-up
// invariant: "failed to spawn thread" and the system's error go to standard error and the
// program ends with exit code 101.
void spawn_detached(std::move_only_function<void()> body);

}  // namespace tolvanex
