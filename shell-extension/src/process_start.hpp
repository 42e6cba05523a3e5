#pragma once
#include <string>

namespace tolvanex::shell {

// Starts `program` with the argument array {program, argument}: no shell, the host's environment and
// working folder, only standard input, output and error passed on, and the signal mask and signal
// dispositions reset. The program is not the host's child: nothing waits for it, and it leaves no
// zombie behind. Returns 0, or the errno value of the failure.
int start_program(const std::string& program, const std::string& argument);

}  // namespace tolvanex::shell
