// Bodies of the session's operations that talk to the device (each export's
// body is one of them), run once the operation's gates and arguments hold.
// Each works on the parts of a session's record that the session hands it,
// and returns 0 or a negative status code.
#pragma once

#include <cstdint>

#include "image.h"
#include "link_state.h"
#include "pacing.h"

namespace quillon::ops {

// Device application channel.
int ProbeDevice(LinkState& link, int* foundPort, int portNumber, int baud, bool latchFixedBaud);
int CloseApplicationPort(LinkState& link);
int ReadParameterBlock(LinkState& link, unsigned char* block);
int WriteParameterBlock(LinkState& link, const unsigned char* block);
int JumpToBootLoader(LinkState& link);

// Boot connection and processor definition. A new connection forgets which
// pages of the image were read back, and keeps `pacing` for its flash
// operations.
int OpenBootConnection(LinkState& link, LibraryImage& image, int portNumber, int baud, int processorCode,
                       Pacing pacing);
int SetProcessor(LinkState& link, int processorCode);
int ReadVersion(LinkState& link, char* text);
int CheckId(LinkState& link);
int ResetDevice(LinkState& link);

// Flash operations, on the image placed for the definition in force.
int EraseBlocks(LinkState& link, LibraryImage& image);
int ProgramPages(LinkState& link, LibraryImage& image);
// The same, for the blocks of `blocks` alone (bit i: block i of the
// definition in force): the erase erases exactly those blocks, the program
// writes only the image's pages inside them. EraseBlocks and ProgramPages
// are these for the image's own blocks and for every page.
int EraseBlocksIn(LinkState& link, LibraryImage& image, std::uint16_t blocks);
int ProgramPagesIn(LinkState& link, LibraryImage& image, std::uint16_t blocks);
int ReadPages(LinkState& link, LibraryImage& image);
int VerifyRanges(LinkState& link, LibraryImage& image);

// One page and one block of the flash of the definition in force, whatever
// image is loaded (the console's read, erase and blank check). The page read
// has KVBOOT_Read's codes; the erase, with its ready wait and status check,
// has KVBOOT_Erase's, and ERR_ERASE without a byte sent for an address in no
// block of the flash.
int ReadFlashPage(LinkState& link, std::uint32_t page, std::uint8_t* destination);
// A page read that follows a page read of this connection with nothing in
// between, answer-paced (Pacing::Fast): a page read leaves the device ready,
// so no status read goes before its command. The same codes.
int ReadNextFlashPage(LinkState& link, std::uint32_t page, std::uint8_t* destination);
int EraseBlockHolding(LinkState& link, std::uint32_t address);

}  // namespace quillon::ops
