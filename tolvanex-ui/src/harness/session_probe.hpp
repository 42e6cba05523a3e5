#pragma once
// The session probe: the resume point and the window placement survive a restart.
#include <string>

#include "app.hpp"

namespace tolvanex {

// The probe of one session option, from the settings the probe directory held at start.
SessionProbe new_session_probe(std::string mode, const Settings& settings);

// One step per frame; nothing without a SessionProbe.
void run_session_probe_step(App& app, WindowContext& context);

}  // namespace tolvanex
