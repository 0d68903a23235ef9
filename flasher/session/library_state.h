// A session's record: the link to the device (link_state.h) and the image
// (image.h), which the session builds in its own storage and hands in parts
// to the operations it runs. Every field starts as its type says.
#pragma once

#include "image.h"
#include "link_state.h"
#include "load_report.h"

namespace quillon {

struct LibraryState : LinkState, LibraryImage {};

// Reads the file at `path` (format 0: S-records, any other: Intel HEX) into
// the image of `state` for the definition in force: the image and its gate
// STATE_IMAGE_LOADED move together. The report tells why and where a file
// was refused.
LoadReport LoadImageFile(LibraryState& state, const char* path, int format);

// Makes `image` the image of `state` with a file's effects: placed for the
// definition in force and STATE_IMAGE_LOADED set; ERR_FILE, no image
// loaded, for an image of another definition or one without data.
int LoadImage(LibraryState& state, const FirmwareImage& image);

}  // namespace quillon
