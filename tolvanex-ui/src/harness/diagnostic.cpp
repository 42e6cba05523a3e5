#include "harness/diagnostic.hpp"

namespace tolvanex {

DiagnosticState new_diagnostic_state(const std::filesystem::path&) { return DiagnosticState{}; }

void append_diagnostic_input(App&, std::vector<InputEvent>&) {}

void run_diagnostic_step(App&, WindowContext&) {}

void write_diagnostic_close_note(const DiagnosticState&, std::size_t, std::uint64_t, bool) {}

}  // namespace tolvanex
