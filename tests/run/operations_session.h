// The session's calls for the works' tests against the simulated device,
// over the library's own operations on its state record (the exports for
// the run's twelve), until the library's session offers them. Small on
// purpose: a page read and a block erase each stop at a stop asked for, as
// the library's flash operations do between pages and blocks; the
// restricted erase and write narrow the loaded image to the blocks asked
// for while they run.
#pragma once

#include <functional>

#include "Quillon.h"
#include "exported_library.h"
#include "library_access.h"
#include "operations.h"
#include "stop_request.h"

namespace vintrax::testing {

class OperationsSession final : public ExportCalls<SessionCalls> {
 public:
  // Runs after each page read that succeeded: a test asks for a stop there.
  std::function<void()> afterPageRead;

  int LoadImage(const quillon::FirmwareImage& image) override {
    quillon::LibraryState& state = quillon::testing::State();
    if (!quillon::HasFlag(state, quillon::kStateBootOpen)) return ERR_NO_BOOT;
    quillon::PlaceImage(state, image);
    quillon::SetFlag(state, quillon::kStateImageLoaded, true);
    return 0;
  }
  int ReadPage(std::uint32_t page, std::uint8_t* destination) override {
    if (quillon::StopRequested()) return ERR_FAILED;
    const int status = quillon::ops::ReadFlashPage(quillon::testing::State(), page, destination);
    if (status == 0 && afterPageRead) afterPageRead();
    return status;
  }
  int EraseBlockHolding(std::uint32_t address) override {
    if (quillon::StopRequested()) return ERR_FAILED;
    return quillon::ops::EraseBlockHolding(quillon::testing::State(), address);
  }
  int EraseBlocks(std::uint16_t mask) override {
    quillon::LibraryState& state = quillon::testing::State();
    const std::uint16_t loaded = state.blockMask;
    state.blockMask = mask;
    const int status = quillon::ops::EraseBlocks(state, state);
    state.blockMask = loaded;
    return status;
  }
  int ProgramBlocks(std::uint16_t mask) override {
    quillon::LibraryState& state = quillon::testing::State();
    const auto loaded = state.pageFlags;
    const std::uint32_t windowBase = quillon::WindowBase(state.processor);
    for (std::size_t i = 0; i < loaded.size(); ++i) {
      const auto block = quillon::BlockOf(state.processor, windowBase + static_cast<std::uint32_t>(i * quillon::kPageSize));
      if (!block || (mask & (1u << *block)) == 0) state.pageFlags[i] &= static_cast<std::uint8_t>(~quillon::kPageHasData);
    }
    const int status = quillon::ops::ProgramPages(state, state);
    for (std::size_t i = 0; i < loaded.size(); ++i) {
      state.pageFlags[i] = static_cast<std::uint8_t>((state.pageFlags[i] & ~quillon::kPageHasData) |
                                                     (loaded[i] & quillon::kPageHasData));
    }
    return status;
  }
};

}  // namespace vintrax::testing
