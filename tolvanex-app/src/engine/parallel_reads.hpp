#pragma once
// Reading many small parts of files at once: on a cold disk each file's first read waits for the
// device, and only several reads in flight keep its queue full.
#include <cstddef>
#include <filesystem>
#include <functional>

namespace tolvanex {

namespace fs = std::filesystem;

// How many files of `folder` are best read at once: many on a solid-state or unknown local
// device, few on a spinning disk, whose head would seek between them, and a small fixed count on
// a network share, which other clients use too.
std::size_t folder_readers(const fs::path& folder);

// Calls `body` once for each index below `count`, from up to `readers` threads at once (the
// calling one among them), each taking the next index not yet taken; returns when all are done.
// A thread the system refuses leaves its share to the others.
void for_each_index(std::size_t count, std::size_t readers, const std::function<void(std::size_t)>& body);

}  // namespace tolvanex
