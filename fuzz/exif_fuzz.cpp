// The EXIF reader: a TIFF structure held in memory, and a whole file whose container (TIFF,
// JPEG, PNG, WebP, HEIF) is walked to its EXIF block.
#include <cstddef>
#include <cstdint>

#include "exif.hpp"
#include "memory_file.hpp"
#include "metadata.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tolvanex::platform::ByteReader block({data, size});
    (void)tolvanex::parse_exif(block);
    const MemoryFile file(data, size);
    (void)tolvanex::exif_orientation(file.path());
    (void)tolvanex::capture_time(file.path());
    return 0;
}
