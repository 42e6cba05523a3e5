/*
 * Time rules for the status line, both measured with time_since.
 */
#include "reply_handling.hpp"

namespace tolvanex {

bool command_slow(const std::optional<Instant>& command_sent_at, Instant now) {
    // No send time means no command in flight, so never slow.
    return command_sent_at && time_since(*command_sent_at, now) >= std::chrono::milliseconds(300);
}

std::optional<StatusText> choose_status_text(const std::optional<std::string>& status_message,
                                           const std::optional<std::pair<std::string_view, Instant>>& notice,
                                           Instant now) {
    // A status message always outranks a notice; a notice shows only in its first 2.5 s, its view
    // copied into the returned text.
    if (notice && !status_message && time_since(notice->second, now) < std::chrono::milliseconds(2500)) {
        return StatusText{std::string(notice->first), StatusTone::notice};
    }
    if (status_message) return StatusText{*status_message, StatusTone::error};
    return std::nullopt;
}

}  // namespace tolvanex
