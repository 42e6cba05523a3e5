// The EXIF reader: the input read as a TIFF structure, and as a whole file whose container
// (TIFF, JPEG, PNG, WebP, HEIF) is walked to its EXIF block.
#include <cstddef>
#include <cstdint>

#include "image/exif.hpp"
#include "image/metadata.hpp"
#include "memory_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const MemoryFile file(data, size);
    if (const auto opened = tolvanex::platform::PhotoFile::open(file.path())) {
        tolvanex::platform::ByteReader block(*opened);
        (void)tolvanex::parse_exif(block);
    }
    (void)tolvanex::exif_orientation(file.path());
    (void)tolvanex::capture_time(file.path());
    return 0;
}
