#pragma once
// The file manager's command "Open with Tolvanex": shown for one selected item, it starts the program
// on that item when it is a folder.
#include "com_interfaces.hpp"

namespace tolvanex::shell {

// The command's class, the only one this library serves; also the command's canonical name.
constexpr com::GUID open_folder_command_class{
    0x46DE7F78, 0xC29E, 0x4A6C, {0xA1, 0xD7, 0xAA, 0x3A, 0x6C, 0x96, 0x02, 0x81}};

// Makes a command and asks it for `riid`.
com::HRESULT create_open_folder_command(com::REFIID riid, void** result);

}  // namespace tolvanex::shell
