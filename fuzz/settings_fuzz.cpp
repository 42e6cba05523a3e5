// The reader of settings.json: any bytes give settings or a refusal with its reason, never a crash,
// and what is kept stays within its bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "settings/settings_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto settings = tolvanex::parse_settings(bytes);
    if (settings) {
        if (settings->shortcuts.size() > tolvanex::action_count + tolvanex::max_unknown_shortcuts) std::abort();
        if (settings->last_folder && settings->last_folder->native().find('\0') != std::string::npos) std::abort();
    } else if (!settings.error().starts_with("line ")) {
        std::abort();  // every refusal says where and why
    }
    return 0;
}
