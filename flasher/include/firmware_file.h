// A firmware file opened for reading, on the platform's own file calls.
//
// Only a regular file is read: a directory, a FIFO, a terminal or any other
// device is refused without blocking on its open, and so is a file far larger
// than any image can need. Reading stops at the size the file had when it
// was opened, so a file that keeps growing cannot keep a load going.
#pragma once

#include <cstddef>
#include <cstdint>

#include "load_report.h"
#include "record_line.h"

namespace quillon {

// Larger than any firmware file of a 512 KiB image can sensibly be.
inline constexpr std::uint64_t kMaxFirmwareFileBytes = 64ull * 1024 * 1024;

class FirmwareFile final : public ByteSource {
 public:
  // Opens `path`; IsOpen() tells whether it could be opened for reading, and
  // Refusal() why not.
  explicit FirmwareFile(const char* path);
  ~FirmwareFile() override;
  FirmwareFile(const FirmwareFile&) = delete;
  FirmwareFile& operator=(const FirmwareFile&) = delete;

  bool IsOpen() const { return handle_ != kNoHandle; }
  // A report of the refused open (status ERR_FILE): cannot be opened (with
  // the platform's error number), no regular file, or too large (with its
  // size). Meaningful only while IsOpen() is false.
  LoadReport Refusal() const { return refusal_; }
  std::size_t Read(char* buffer, std::size_t n) override;

 private:
  void Refuse(LoadCause cause, int systemError, std::uint64_t size = 0);

  static constexpr std::intptr_t kNoHandle = -1;
  std::intptr_t handle_ = kNoHandle;
  std::uint64_t remaining_ = 0;  // bytes left of the size at open
  LoadReport refusal_;
};

// The refusal of a file of `size` bytes for its size alone, or kLoaded when it
// is small enough.
inline LoadCause SizeRefusal(std::uint64_t size) {
  return size > kMaxFirmwareFileBytes ? LoadCause::kTooLarge : LoadCause::kLoaded;
}

}  // namespace quillon
