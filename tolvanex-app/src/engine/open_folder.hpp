#pragma once
// Making a folder the engine's current one, and finding a saved place in a listing.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine_state.hpp"
#include "engine/resume.hpp"

namespace tolvanex {

// Canonicalises `folder`, lists it and gives every photo its id (a new id per first-file path
// never seen before, a default state per new id). On failure the state is left untouched.
std::optional<std::string> open_folder(EngineState& state, const fs::path& folder);

// The person's open of `folder`: first the photos that a batch cut short by the end of the program
// left in two places are brought together (when the state keeps notes of its moves), then
// open_folder, then the stems still found in two places are named. Gives what the status line
// says: the notices, or the error after them.
std::expected<std::optional<std::string>, std::string> open_user_folder(EngineState& state, const fs::path& folder);

// The position of the resume photo in `photos` (any of a photo's files counts), else the saved
// index clamped to the list; none for another folder or an empty list.
std::optional<std::size_t> resume_index(const Resume& resume, const fs::path& folder,
                                        const std::vector<PhotoGroup>& photos);

}  // namespace tolvanex
