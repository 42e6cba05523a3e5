#pragma once
// Small progressive JPEGs sent the large ones' way for the length of a test: copied from
// `copied_from_bytes` of coefficients, every decode claiming from a budget of its own.
#include <cstdint>

#include "common/memory.hpp"
#include "image/codecs/jpeg_codec.hpp"
#include "image/codecs/jpeg_copies.hpp"

namespace tolvanex::testing {

class SmallJpegLimits {
public:
    SmallJpegLimits(std::uint64_t copied_from_bytes, std::uint64_t budget_bytes) : budget(budget_bytes) {
        set_jpeg_decode_limits(JpegDecodeLimits{copied_from_bytes, &budget});
    }
    ~SmallJpegLimits() {
        set_jpeg_decode_limits(JpegDecodeLimits{});
        forget_jpeg_copies();
    }
    SmallJpegLimits(const SmallJpegLimits&) = delete;
    SmallJpegLimits& operator=(const SmallJpegLimits&) = delete;

    MemoryBudget budget;
};

}  // namespace tolvanex::testing
