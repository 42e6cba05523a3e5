// The BMP decoder: headers of every version, colour tables, bit fields, and the run-length
// codes (runs, absolute pixels, deltas, ends of line and of the bitmap) of RLE4 and RLE8.
#include <cstddef>
#include <cstdint>

#include "image/codecs/library_codecs.hpp"
#include "memory_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const MemoryFile file(data, size);
    if (const auto opened = tolvanex::platform::PhotoFile::open(file.path())) {
        (void)tolvanex::read_bmp(*opened, true);
        (void)tolvanex::read_bmp(*opened, false);
    }
    return 0;
}
