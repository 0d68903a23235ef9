// The library's firmware image: the state's copy of the image a reader built
// (firmware_image.h), read by the flash operations.
#pragma once

#include <cstdint>

#include "firmware_image.h"

namespace quillon {

// Empties the state's image for the definition in force: no ranges, no
// length, no blocks, no page with data, and every byte of the window erased.
void ResetImage();
// Clears `flag` in every page flag, or only in those of the loaded ranges.
void ResetPageFlags(std::uint8_t flag, bool onlyLoadedRanges);
// Makes `image` the state's image; page flags other than kPageHasData stay.
void PlaceImage(const FirmwareImage& image);

}  // namespace quillon
