#pragma once
// The imaging component's raw codec over a file that is already open.
#include <expected>
#include <memory>

#include "platform/imaging.hpp"
#include "platform/photo_file.hpp"

namespace tolvanex::platform {

// Raw camera files through LibRaw. A file LibRaw does not know gives imaging_component_not_found.
std::expected<std::unique_ptr<ImageFrame>, ImagingError> open_raw_frame(PhotoFile file);

}  // namespace tolvanex::platform
