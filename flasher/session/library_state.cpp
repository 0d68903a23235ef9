/*
 * Fills a session's image from a file or a ready-made FirmwareImage and sets or clears
 * kStateImageLoaded by the outcome.
 */
#include "library_state.h"

#include "Quillon.h"

namespace quillon {

LoadReport LoadImageFile(LibraryState& state, const char* path, int format) {
  const LoadReport report = ReadImageFile(state, state.processor, path, format);
  SetFlag(state, kStateImageLoaded, report.status == 0);
  return report;
}

int LoadImage(LibraryState& state, const FirmwareImage& image) {
  // A refusal clears the flag as well, so an image loaded earlier no longer counts.
  if (image.processor != state.processor || image.rangeCount == 0) {
    ResetImage(state, state.processor);
    SetFlag(state, kStateImageLoaded, false);
    return ERR_FILE;
  }
  PlaceImage(state, image);
  SetFlag(state, kStateImageLoaded, true);
  return 0;
}

}  // namespace quillon
