#pragma once
// The session probe: the resume point and the window placement survive a restart. Its verdicts
// and result line are harness/session_rules.hpp's.
#include "app.hpp"

namespace tolvanex {

// One step per frame; nothing without a SessionProbe.
void run_session_probe_step(App& app, WindowContext& context);

}  // namespace tolvanex
