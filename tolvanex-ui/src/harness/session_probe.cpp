#include "harness/session_probe.hpp"

namespace tolvanex {

SessionProbe new_session_probe(std::string, const Settings&) { return SessionProbe{}; }

void run_session_probe_step(App&, WindowContext&) {}

}  // namespace tolvanex
