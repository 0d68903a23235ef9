// quillon::Session: one link to one device (the port it holds, its boot
// connection, the processor definition in force) and one firmware image,
// with every operation of the library on them. The 22 C exports of
// Quillon.h are a thin face over one session of the library's own; a
// program that links the session library (quillon_session) holds as many
// sessions as it drives devices, each with its own port, image, trace and
// settings. Nothing of one session is shared with another.
//
// Gates and codes. Each operation that is an export's body has exactly the
// export's gates (in the same order), argument checks, pauses and status
// codes, as Quillon.h tables them; the state word (StateWord) holds the same
// STATE_ bits. A refusal returns its code at once: nothing is sent, no port
// is opened or closed, nothing waits, nothing of the session changes and no
// output is written (a probe's found port excepted: 0 after every failure).
// The operations beyond the exports say their own gates below.
//
// Trace. While an operation runs it names itself for the line's trace: the
// export's name where it is an export's body ("KVBOOT_Init"), its own name
// otherwise ("ReadFlashPage", "EraseBlockHolding", "LoadImage"), so that a
// trace reads the same whoever drives the session.
//
// Settings are values (SessionSettings): the session reads no environment
// variable for them. The stop and abandon requests (QUILLON_STOP_FD,
// QUILLON_STOP_EVENT) and the ID code (QUILLON_ID_CODE) are read as the
// exports read them.
//
// Threads: one caller at a time per session. Two sessions may be driven from
// two threads at once; each holds its own port, and the trace names the
// calls of each thread.
//
// Storage: a session holds its link and its image by value (about 1 MiB:
// the image window and the flash read back into a second one), so it
// belongs on the heap or in static storage rather than on a small stack.
// Every field starts as the types say: a session is ready wherever it is
// made. Destroying a session with a port still open closes the port (its
// queues dropped); a boot connection then ends without a reset.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Quillon.h"
#include "firmware_image.h"
#include "load_report.h"
#include "pacing.h"
#include "port_names.h"
#include "processor_table.h"
#include "quiet_line.h"

namespace quillon {

// What a session is given instead of environment settings.
struct SessionSettings {
  // How the flash operations of each boot connection pace their pages
  // (pacing.h): the value in force when the connection opens counts.
  Pacing pacing = Pacing::Prescribed;
  // The file the line is traced into, or empty for no trace. The first port
  // a session traces into a file starts it afresh; later ports (and a path
  // given again) add to it. A file that cannot be written is no trace.
  std::string traceFile;
  // The device that a port number opens; empty: PortDevicePath
  // (port_names.h), read at each open.
  PortPathFunction portPath;
};

// Blocks of a processor definition: bit i is block i (block 0 is the top
// block of the flash).
inline constexpr std::size_t kMaxBlocks = 16;
using BlockSet = std::bitset<kMaxBlocks>;

// One block of the flash: its index and its first and last address.
struct FlashBlock {
  unsigned index = 0;
  std::uint32_t first = 0;
  std::uint32_t last = 0;
};

// The flash of a processor definition as a caller sees it.
struct FlashLayout {
  std::size_t pageSize = kPageSize;
  std::uint32_t first = 0;  // lowest flash address
  std::uint32_t last = 0;   // highest flash address
  // Block 0 (the top block) first; empty for no definition.
  std::vector<FlashBlock> blocks;

  // The block that holds `address`; none outside the flash.
  std::optional<unsigned> BlockHolding(std::uint32_t address) const;
  // The blocks that the `count` bytes from `address` on touch (those inside
  // the flash).
  BlockSet BlocksHolding(std::uint32_t address, std::uint32_t count) const;
};

// The layout of the definition of `processorCode` (1 to 6); empty (no
// blocks) for any other code.
FlashLayout LayoutOf(int processorCode);

// One address range of an image, both ends included.
struct AddressRange {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
};

// What a session knows of its loaded image.
struct ImageSummary {
  bool loaded = false;  // STATE_IMAGE_LOADED
  // The definition the image was placed for is the one in force: only then
  // do the flash operations take it.
  bool forDefinitionInForce = false;
  std::vector<AddressRange> ranges;  // in file order
  std::uint32_t programLength = 0;
  BlockSet blocks;  // the blocks the image's bytes touch: those an erase erases
  // Flash pages (address / page size) that hold the image's data: those a
  // program writes, ascending.
  std::vector<std::uint32_t> dataPages;
};

struct LibraryState;

class Session {
 public:
  explicit Session(SessionSettings settings = {});
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // --- settings ------------------------------------------------------------
  // Each counts from the next port the session opens (pacing: the next boot
  // connection); a port or connection already open keeps what it had.
  const SessionSettings& Settings() const { return settings_; }
  void SetPacing(Pacing pacing);
  void SetTraceFile(std::string path);
  void SetPortPath(PortPathFunction portPath);

  // --- device application channel --------------------------------------
  // VUZA_Init: probes port `portNumber` (0 scans them all) at each candidate
  // rate, or at the rate fixed by a probe or connection before.
  int Probe(int* foundPort, int portNumber);
  // VUZA_InitFix: the same at `baud` (0: the candidate rates), which stays
  // fixed once a probe succeeded at it.
  int ProbeAtRate(int* foundPort, int portNumber, int baud);
  int CloseApplicationPort();                          // VUZA_Close
  int ReadParameterBlock(unsigned char* block);        // VUZA_ReadPara
  int WriteParameterBlock(const unsigned char* block); // VUZA_WritePara
  int JumpToBootLoader();                              // KVBOOT_Jump
  // "LetLineFallQuiet": before a probe that follows an exchange cut short
  // (an abandoned parameter read, whose device may still be sending its
  // block), opens port `portNumber` at `baud` (0: the probe's first
  // candidate rate) with the application's settings, sends nothing, and
  // drops what comes until the line has been silent for `quietMs`, or
  // `limitMs` have passed, or a stop (or `stopped`) comes; then closes it
  // again. What it came to goes into `line`. Gates: no boot connection
  // (ERR_BOOT_OPEN), no port open (ERR_FAILED), a port number (ERR_PORT);
  // ERR_NOT_OPEN when the port does not open. The session's probe itself
  // never waits so: it is the exports' probe.
  int LetLineFallQuiet(int portNumber, int baud, std::uint32_t quietMs, std::uint32_t limitMs,
                       const std::function<bool()>& stopped, QuietLine* line);

  // --- boot connection -----------------------------------------------------
  // KVBOOT_Init, with the pacing of the settings.
  int OpenBootConnection(int portNumber, int baud, int processorCode);
  int SetProcessor(int processorCode);  // KVBOOT_SetDev
  int ReadVersion(char* text);          // KVBOOT_Vers
  int CheckId();                        // KVBOOT_IDcheck
  int Reset();                          // KVBOOT_Reset
  int StateWord(short* flags);          // KVBOOT_State

  // --- image -----------------------------------------------------------------
  // KVBOOT_ReadFile: the file at `path` (QUILLON_FORMAT_SRECORD or
  // QUILLON_FORMAT_INTEL_HEX), placed for the definition in force. `report`,
  // when given, receives the whole load report once the gate let the load
  // run (a refusal leaves it as it was).
  int LoadFile(const char* path, int format, LoadReport* report = nullptr);
  // "LoadImage": `image`, as a reader built it, becomes the loaded image
  // with KVBOOT_ReadFile's effects: STATE_IMAGE_LOADED set, the image placed
  // for the definition in force. Gate: a boot connection (ERR_NO_BOOT). An
  // image built for another definition than the one in force, or one that
  // holds no data, is refused with ERR_FILE like a file that the definition
  // cannot take: the load fails, so no image is loaded afterwards.
  int LoadImage(const FirmwareImage& image);
  int ProgramLength(int* length);    // KVBOOT_ProgLength
  int RangeListing(char* text);      // KVBOOT_AdrArea
  int RangeListingSize(int* size);   // KVBOOT_BufLenAdr
  int BlockMask(short* mask);        // KVBOOT_BlkBel

  // --- flash operations ----------------------------------------------------
  int Erase();               // KVBOOT_Erase
  int Program();             // KVBOOT_Program
  int Read();                // KVBOOT_Read
  int Verify();              // KVBOOT_Verify
  int EraseProgramVerify();  // KVBOOT_ErPrVer
  // "EraseBlocks" and "ProgramBlocks": KVBOOT_Erase and KVBOOT_Program for
  // some of the image's blocks (a preverify that found only those
  // differing): the erase erases exactly `blocks`, the program writes only
  // the image's pages inside them; Verify still verifies the whole image.
  // KVBOOT_Erase's gates; then ERR_FAILED, nothing sent, for a set that
  // holds a block the image does not touch. An empty set does nothing.
  int EraseBlocks(BlockSet blocks);
  int ProgramBlocks(BlockSet blocks);

  // --- the flash whatever image is loaded -----------------------------------
  // Gates of both: a boot connection (ERR_NO_BOOT), then a passed ID check
  // (ERR_NO_ID).
  // "ReadFlashPage": flash page `page` (address / page size, below 0x10000)
  // into the page size bytes at `destination`; ERR_FAILED for no
  // destination or a page outside the address space. KVBOOT_Read's codes.
  // Answer-paced, a page read that follows a page read of this session that
  // succeeded, with nothing in between, goes without the status read before
  // its command: a page read leaves the device ready.
  int ReadFlashPage(std::uint32_t page, std::uint8_t* destination);
  // "EraseBlockHolding": the block that holds `address`, with its ready
  // wait and status check: KVBOOT_Erase's codes, and ERR_ERASE without a
  // byte sent for an address in no block of the flash.
  int EraseBlockHolding(std::uint32_t address);

  // --- what the session knows ----------------------------------------------
  // The definition in force: the one the last boot connection selected (or
  // KVBOOT_SetDev set); no blocks before any.
  FlashLayout Layout() const;
  ImageSummary Image() const;
  // The image's bytes of flash page `page` (page size bytes, erased where the
  // image holds nothing); empty for a page outside the image window.
  std::span<const std::uint8_t> ImagePage(std::uint32_t page) const;

 private:
  friend struct SessionInternals;

  LibraryState& Record();
  const LibraryState& Record() const;

  // Room for the record (the link and the image, library_state.h), built
  // in place: its types are the library's own, and it lives where the
  // session lives. The image window twice (the image, and the flash read
  // back), a flag byte a page, the range lists, a bit for each page of the
  // address space, and the small fields.
  static constexpr std::size_t kRecordBytes =
      2 * kImageSize + kPageCount + 2 * kMaxRanges * sizeof(std::uint32_t) + 0x10000 / 8 + 1024;
  alignas(std::max_align_t) unsigned char record_[kRecordBytes];
  SessionSettings settings_;
  // The last exchange with the device was a page read that succeeded.
  bool afterPageRead_ = false;
};

}  // namespace quillon
