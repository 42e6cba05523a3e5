#pragma once
// The body of the main window, in its order: what other threads delivered is applied before
// anything is drawn, input that changes state runs before the content is drawn, and image
// requests that this frame's drawing did not renew are withdrawn after it.
#include "app.hpp"

namespace tolvanex {

void gallery_frame(App& app, WindowContext& context);

// A decision's highlight is still fading `now` (up to 0.7 s after it).
bool decision_highlight_visible(const DecisionFeedback& feedback, Instant now);

}  // namespace tolvanex
