// The locator of embedded JPEG previews: RAF headers, TIFF structures of raw files, the byte scan
// and the validation of frame headers.
#include <cstddef>
#include <cstdint>

#include "image/embedded.hpp"
#include "memory_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const MemoryFile file(data, size);
    (void)tolvanex::list_previews(file.path());
    return 0;
}
