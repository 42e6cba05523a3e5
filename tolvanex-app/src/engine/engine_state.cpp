/*
 * Builds the engine's replies from its state: the listing is copied, and each photo is paired with
 * its rotation from the catalogue.
 */
#include "engine/engine_state.hpp"

namespace tolvanex {

std::vector<PhotoGroup> photo_snapshot(const EngineState& state) { return state.photos; }

EngineReply engine_reply(const EngineState& state, std::optional<std::string> message, bool checking_copies,
                         bool final_order) {
    EngineReply reply;
    reply.photos = photo_snapshot(state);
    reply.rotations.reserve(reply.photos.size());
    for (const PhotoGroup& photo : reply.photos) {
        const auto found = state.catalogue.states.find(photo.id);
        // A photo with no catalogue entry is sent with rotation 0, so rotations stay one per
        // photo.
        reply.rotations.push_back(found == state.catalogue.states.end() ? 0 : found->second.rotation);
    }
    reply.folder = state.folder;
    reply.message = std::move(message);
    // The undo depth is the number of history entries.
    reply.undo_depth = state.history.size();
    reply.checking_copies = checking_copies;
    reply.final_order = final_order;
    return reply;
}

}  // namespace tolvanex
