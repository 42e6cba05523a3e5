#pragma once
// The process's heap and the system.

namespace tolvanex {

// Hands the heap's free memory back to the system, in every thread's arena: freed images stay
// with the process, counted as its own, until the allocator is asked to.
void return_free_memory();

}  // namespace tolvanex
