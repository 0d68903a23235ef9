// The library's single state record: the link to the device (link_state.h)
// and the library's image (image.h) in one static instance, never allocated,
// copied or freed; it holds its initial values when the library is loaded.
// The exports reach it here and hand its parts to the operations they run.
#pragma once

#include <cstdint>

#include "image.h"
#include "link_state.h"
#include "load_report.h"

namespace quillon {

struct LibraryState : LinkState, LibraryImage {
  // The small fields take their initial values from the constructors at
  // load; the buffers are zero in static storage, so they cost no file
  // space. The constructors rely on that zeroing: a record is only ever made
  // in static storage (the one of State(), or a static copy of its
  // load-time values).
  LibraryState() noexcept;
};

// The one record.
LibraryState& State();

inline bool HasFlag(std::uint16_t flag) { return HasFlag(State(), flag); }

// Reads the file at `path` (format 0: S-records, any other: Intel HEX) into
// the image of `state` for the definition in force: the image and its gate
// STATE_IMAGE_LOADED move together. The report tells why and where a file
// was refused.
LoadReport LoadImageFile(LibraryState& state, const char* path, int format);

}  // namespace quillon
