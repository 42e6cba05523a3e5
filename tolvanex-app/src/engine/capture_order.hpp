#pragma once
// The final order of a listing: oldest capture time first, then path order of the first files.
#include <vector>

#include "engine/messages.hpp"
#include "engine/probe_worker.hpp"

namespace tolvanex {

// Gives every photo the aspect ratio of its probe (matched by first file; the last of several
// probes of one path counts) and orders the listing in place by (capture time, first path). A
// photo without a probe keeps its aspect ratio and counts as taken at time 0.
void sort_listing(std::vector<PhotoGroup>& photos, std::vector<PhotoProbe> probes);

}  // namespace tolvanex
