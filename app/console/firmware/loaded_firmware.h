// The firmware file read once. It is opened once with the library's own
// file (the loader's refusals: cannot be opened, no regular file, larger
// than the loader takes), its bytes are read whole into memory, and all a
// command wants of the file comes from those bytes: the format (--format
// auto goes by their first record mark), their SHA-256, and the image that
// the library's reader builds from them, with its report. A pass loads that
// image (or its copy with the board's serial number, serial_patch.h) in
// place of the file, so that the bytes that reach the device are the bytes
// that were checked and whose digest the record names; nothing reads the
// file again.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "firmware_check.h"
#include "firmware_image.h"

namespace vintrax::console {

struct LoadedFirmware {
  // The loader's account of the bytes: its status and report, the listing,
  // the length, the block mask and the page counts.
  FirmwareCheck check;
  // The SHA-256 of exactly the bytes read; none when the file could not be
  // read (the check refuses it) or the platform's SHA-256 failed, with why
  // in `digestError`.
  std::optional<std::string> sha256;
  std::string digestError;
  // The image the reader built, once the check passed.
  std::unique_ptr<const quillon::FirmwareImage> image;

  bool Passed() const { return check.Passed(); }
};

// Reads `path` once for processor `processorCode`; `formatChoice` is
// --format as given ("srec", "ihex" or "auto").
LoadedFirmware ReadFirmware(const std::string& path, int processorCode, const std::string& formatChoice);

}  // namespace vintrax::console
