// A serial number patched into the firmware image for one pass. The file on
// disk never changes: the console builds the image with the library's own
// readers, puts the number's bytes in, and writes the patched image as
// S-records into a file of a private temporary folder, which the pass's
// load then reads in place of the firmware file (PatchedLoad). The copy is
// checked to load to exactly the patched image, and it is removed with its
// folder when the pass is over, however it ended.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "flash_range.h"
#include "forwarding_library.h"
#include "image_info.h"

namespace quillon {
struct FirmwareImage;
}

namespace vintrax::console {

// Why `width` bytes at `address` cannot hold the serial number in the image
// of `path` for processor `processorCode`, or empty: they reach outside the
// processor's flash, or the image holds a byte other than 0xFF there (the
// firmware must leave the place free). The file's own refusal by the loader
// is the firmware check's to tell; here it is only "the loader refuses".
std::string SerialPlaceProblem(const std::string& path, int processorCode, FileFormat format, std::uint32_t address,
                               std::size_t width);

// The same on an image already loaded.
std::string SerialPlaceProblem(const quillon::FirmwareImage& image, int processorCode, std::uint32_t address,
                               std::size_t width);

// The pages that the image of `path` has to write once `width` bytes at
// `address` hold a number (taken as no byte 0xFF): its pages with data and
// the serial number's pages, and of them those blank once erased. Nothing
// when the loader refuses the file.
std::optional<ImagePages> SerialPatchedPages(const std::string& path, int processorCode, FileFormat format,
                                             std::uint32_t address, std::size_t width);

// The image as S3 records: every range of the image in its order with
// `bytes` at `address` in place of what it held, and those of the bytes
// that no range holds as records of their own after them.
std::string PatchedSRecords(const quillon::FirmwareImage& image, std::uint32_t address,
                            const std::vector<std::uint8_t>& bytes);

class PatchedImage {
 public:
  // Loads `path`, checks the place (SerialPlaceProblem), patches `bytes` in
  // at `address` and writes the copy; nothing, with why in `error`, when any
  // of that fails.
  static std::unique_ptr<PatchedImage> Make(const std::string& path, int processorCode, FileFormat format,
                                            std::uint32_t address, const std::vector<std::uint8_t>& bytes,
                                            std::string& error);
  ~PatchedImage();  // removes the copy and its folder
  PatchedImage(const PatchedImage&) = delete;
  PatchedImage& operator=(const PatchedImage&) = delete;

  // The copy, S-records.
  const std::string& Path() const { return path_; }

 private:
  PatchedImage() = default;
  std::string folder_;
  std::string path_;
};

// The run's library calls with the firmware's load reading the patched copy
// instead of the file the run names (in the copy's format, S-records);
// every other call goes through unchanged.
class PatchedLoad final : public ForwardingSessionCalls {
 public:
  PatchedLoad(SessionCalls& inner, const PatchedImage& image) : ForwardingSessionCalls(inner), image_(image) {}

  int ReadFile(const char* path, int format) override;

 private:
  const PatchedImage& image_;
};

}  // namespace vintrax::console
