// The reader of progressive JPEG scans behind the sequential copy and the DC eighth: the frame and
// scan headers, Huffman tables, restart intervals and the entropy-coded data of every scan, read in
// step. A copy that is made must itself be a JPEG that libjpeg reads whole.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "image/codecs/jpeg_dc.hpp"
#include "image/codecs/jpeg_sequential.hpp"
#include "memory_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const MemoryFile file(data, size);
    const auto opened = tolvanex::platform::PhotoFile::open(file.path());
    if (!opened) return 0;
    const tolvanex::FileRange range{*opened, 0, size};
    for (const auto colours : {tolvanex::DcColours::grey, tolvanex::DcColours::ycc, tolvanex::DcColours::rgb}) {
        (void)tolvanex::jpeg_dc_image(range, colours);
    }
    if (const auto copy = tolvanex::jpeg_sequential_copy(range)) {
        const MemoryFile copied(copy->bytes.data(), copy->bytes.size());
        if (const auto reopened = tolvanex::platform::PhotoFile::open(copied.path())) {
            const tolvanex::FileRange copy_range{*reopened, 0, copy->bytes.size()};
            const auto full_size = [](tolvanex::FrameSize) -> std::optional<tolvanex::FrameSize> {
                return std::nullopt;
            };
            (void)tolvanex::decode_jpeg(copy_range, full_size, 1);
        }
    }
    return 0;
}
