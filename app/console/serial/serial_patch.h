// A serial number patched into the firmware image for one pass, in memory.
// The file on disk never changes and is not read again: the pass's copy is
// the image the firmware was read into once (loaded_firmware.h) with the
// number's bytes at their address, and the pass loads that copy in place of
// the file. The copy is what the library's readers would make of the file
// with the number's bytes as records of their own after the file's: those
// inside a range take the place of the firmware's 0xFF bytes, those outside
// every range extend the range that ends right before them when the file
// ends with it, or add a range of their own; their pages are flagged as
// holding data and their blocks marked to be erased.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "programming_run.h"

namespace quillon {
struct FirmwareImage;
}

namespace vintrax::console {

// Why `width` bytes at `address` cannot hold the serial number in `image`
// (read for processor `processorCode`), or empty: they reach outside the
// processor's flash, the image holds a byte other than 0xFF there (the
// firmware must leave the place free), or they would need more address
// ranges than the loader holds. Told before any device is touched.
std::string SerialPlaceProblem(const quillon::FirmwareImage& image, int processorCode, std::uint32_t address,
                               std::size_t width);

// The pages that `image` has to write once `width` bytes at `address` hold
// a number (taken as no byte 0xFF): its pages with data and the serial
// number's pages, and of them those blank once erased.
ImagePages SerialPatchedPages(const quillon::FirmwareImage& image, std::uint32_t address, std::size_t width);

// A copy of `image` with `bytes` at `address`; nothing, with why in `error`
// (SerialPlaceProblem), when the place cannot hold them.
std::unique_ptr<quillon::FirmwareImage> ImageWithSerial(const quillon::FirmwareImage& image, int processorCode,
                                                        std::uint32_t address, const std::vector<std::uint8_t>& bytes,
                                                        std::string& error);

}  // namespace vintrax::console
