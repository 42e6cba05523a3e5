#pragma once
// The class factory of the command.
#include "com_interfaces.hpp"

namespace tolvanex::shell {

// Makes a factory and asks it for `riid`.
com::HRESULT create_open_folder_command_factory(com::REFIID riid, void** result);

}  // namespace tolvanex::shell
