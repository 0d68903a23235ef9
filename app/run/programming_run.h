// One programming pass: drives the library through its fixed sequence of
// calls for a request and reports every step to its owner as log text,
// progress and one closing message box, and beside the log as facts (the
// step under way, the boot loader's version, the program length, the
// result). It knows no window and no terminal; the dialog and the console
// front end are owners of it. The dialog's selections reach it through an
// adapter that checks them and turns its list indices into a request.
//
// Every work on a device is a pass of this one run: programming and
// verifying the file, and with a session's calls (SessionCalls) a program
// that first compares the flash with the file, a read, an erase of blocks
// and a blank check. Each opens the boot connection the same way, ends the
// same way, and tells its outcome as facts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "library_call.h"

namespace quillon {
struct FirmwareImage;  // flasher/image/firmware_image.h
}  // namespace quillon

namespace vintrax {

// The text of every closing error box of a run (and of the dialog's box
// when a run cannot be started).
inline constexpr char kRunErrorText[] = "An error occured!\n See the log for more information.";

// The user's selections, taken when the run starts.
struct RunSettings {
  std::string firmwarePath;           // empty while no file has been chosen
  std::int32_t portIndex = 0;         // index in the COM list; 0 is "please select..."
  std::vector<std::int32_t> portList; // list index i (i >= 1) stands for portList[i - 1]
  std::int32_t processorIndex = 1;    // index in the processor list, 0..2
  std::int32_t baudIndex = 0;         // index in the baud list, 0..2
  bool bootMode = false;              // the device already runs its boot loader
  std::int32_t fileFormat = 0;        // KVBOOT_ReadFile's format: 0 Motorola S-records, 1 Intel HEX
};

// The processor list: entry text and the processor code handed to the library.
struct ProcessorEntry {
  const char* name;
  std::int32_t processorCode;
};
inline constexpr ProcessorEntry kProcessorTable[] = {{"M32C83_5", 2}, {"M16P", 3}, {"M32C87", 6}};

// The baud list: entry text and the baud value (0: automatic).
struct BaudEntry {
  const char* name;
  std::int32_t baudRate;
};
inline constexpr BaudEntry kBaudTable[] = {{"automatic", 0}, {"38400", 38400}, {"115200", 115200}};

// What a pass does with the device once its boot connection is open. The
// last four need a session's calls (SessionCalls).
enum class RunWork {
  Program,     // load, erase, write, verify
  Verify,      // load, verify only: writes nothing
  Preverify,   // load the image, compare the flash with it, and erase, write and
               // verify only the blocks that differ (none when it is there already)
  Read,        // read the span into the request's bytes
  Erase,       // erase the request's blocks and read each back
  BlankCheck,  // read the span and find whether every byte is 0xFF
};

// Addresses of the flash from `first` to `last`, both included.
struct FlashSpan {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  bool operator==(const FlashSpan&) const = default;
};

// How a pass spends the time between its steps.
enum class RunPacing {
  Prescribed,  // the step monitor holds each move of the bar, and each step's end, for a second
  Fast,        // vintrax --fast: the run goes on as soon as a step has ended
};

// Pages of the image for the write step's log line: those with data, and
// those of them whose bytes are all erased (0xFF), which an answer-paced
// write leaves out once the erase has run.
struct ImagePages {
  std::uint32_t withData = 0;
  std::uint32_t blank = 0;
};

// One pass, in the library's own terms.
struct RunRequest {
  std::string firmwarePath;
  std::int32_t portNumber = 0;     // the library's port number (COMn)
  std::int32_t processorCode = 0;  // as KVBOOT_Init takes it (kProcessorTable)
  std::int32_t baudRate = 0;       // 0: automatic (kBaudTable)
  bool bootMode = false;           // the device already runs its boot loader
  RunWork work = RunWork::Program;
  std::int32_t fileFormat = 0;     // KVBOOT_ReadFile's format: 0 Motorola S-records, 1 Intel HEX
  RunPacing pacing = RunPacing::Prescribed;
  // With them, the write step's line says how many pages are already blank
  // after the erase: "Write to flash memory... 37 of 256 pages already blank
  // after the erase". Without them, an answer-paced pass of an image counts
  // them from the image.
  std::optional<ImagePages> pages;

  // What the works beyond program and verify take. None of them is used by
  // a work that does not name it.
  // The image to load in place of the file (LoadImage instead of
  // KVBOOT_ReadFile); Preverify needs it, Program and Verify may take it.
  // It must outlive the run.
  const quillon::FirmwareImage* image = nullptr;
  // Read and BlankCheck: the addresses; none is the whole flash of the
  // processor.
  std::optional<FlashSpan> span;
  // Erase: the blocks, bit i for block i as processor_table.h numbers them
  // (block 0 at the top of the flash).
  std::uint16_t eraseBlocks = 0;
  // Read: where the span's bytes go, exactly as many as the span holds; the
  // first byte is the span's first address.
  std::span<std::uint8_t> readInto;
  // The closing box's text on success of a Read, an Erase or a BlankCheck,
  // in place of the work's own (Read: "Flash memory read."). Program, Verify
  // and Preverify keep theirs.
  std::string successText;
};

// The steps of a pass: those of the connection, then its work's, then the
// reset. Each starts with its log line, "<its name>...", or with a note,
// "<its name>... <note>".
enum class RunStep {
  OpenDevice,
  OpenBootConnection,
  InitializeBootConnection,
  CheckProcessorId,
  LoadFile,
  EraseFlash,
  WriteFlash,
  VerifyFlash,
  ResetDevice,
  CompareFlash,  // Preverify: the flash compared with the image
  ReadFlash,     // Read
  CheckErased,   // Erase: the erased blocks read back
  BlankCheck,    // BlankCheck
};

// Every step, in the order of the enumeration.
inline constexpr RunStep kRunSteps[] = {
    RunStep::OpenDevice,   RunStep::OpenBootConnection, RunStep::InitializeBootConnection, RunStep::CheckProcessorId,
    RunStep::LoadFile,     RunStep::EraseFlash,         RunStep::WriteFlash,               RunStep::VerifyFlash,
    RunStep::ResetDevice,  RunStep::CompareFlash,       RunStep::ReadFlash,                RunStep::CheckErased,
    RunStep::BlankCheck,
};

// The step as the log names it: "Try to open device", "Erase flash memory".
const char* StepName(RunStep step);
// The step's token for other programs and processes, its enumerator's name
// ("WriteFlash"): it never changes when a log text does.
const char* StepToken(RunStep step);
// The step of a token; nothing for any other text.
std::optional<RunStep> StepOfToken(std::string_view token);

// What the device's answers showed against a work though its calls
// succeeded, or the device's refusal of an erase: the facts that a front end
// words (FindingText, flash_words.h).
enum class FindingKind {
  NotErased,  // an erased block: refused by the device, or holding data after it
  NotBlank,   // the blank check's span holds data
};

struct RunFinding {
  FindingKind kind = FindingKind::NotBlank;
  unsigned block = 0;       // NotErased: the block, as processor_table.h numbers them
  std::uint32_t first = 0;  // the block's (NotErased) or the span's (NotBlank) first address
  std::uint32_t last = 0;   // and its last
  // The first address that does not read 0xFF; none when the device refused
  // the erase.
  std::optional<std::uint32_t> firstData;
  std::uint32_t pagesWithData = 0;  // NotBlank: pages of the span that hold data,
  std::uint32_t pages = 0;          // of this many
  bool operator==(const RunFinding&) const = default;
};

// Preverify's comparison: the device held what a pass leaves, or not.
enum class PreverifyVerdict { Identical, Differed };

// How a pass that reached the library ended: the one account of its result
// that front ends judge and report from. A pass the user's interrupt
// stopped ends as a failed one: the library's stop fails the step under way.
struct RunOutcome {
  bool succeeded = false;
  RunStep failedStep = RunStep::OpenDevice;       // when it failed: the step whose call failed,
  LibraryCall failedCall = LibraryCall::InitFix;  // that call
  int status = 0;                                 // and its status
  // When it succeeded: the status of the closing KVBOOT_Reset (a reset that
  // fails after a good verify does not fail the pass).
  int resetStatus = 0;

  // The work's facts, each once it is known; a failed pass tells those it
  // came to.
  // Program, and Preverify's write: once the write step has ended well, the
  // pages of the image it wrote and those it left out as already blank after
  // the erase (answer-paced only, as quillon::PageMayBeSkipped decides). A
  // program pass knows them from its image or its request's pages, or not
  // at all. Preverify that found the device holding the image: 0 and 0.
  std::optional<std::uint32_t> pagesWritten;
  std::optional<std::uint32_t> pagesSkipped;
  std::optional<PreverifyVerdict> preverified;  // once the comparison has ended
  std::uint32_t blocksErased = 0;               // Erase, Preverify: the blocks the device erased
  // A failure that the device's answers show. Its status is the one of the
  // export whose work failed: an erase's is ERR_ERASE with the call
  // LibraryCall::Erase, the blank check's ERR_COMM with LibraryCall::Verify.
  std::optional<RunFinding> finding;
};

// Icons of the closing boxes (message-box styles).
enum class MessageIcon : std::uint32_t { None = 0x00, Error = 0x10 };

// What the run asks of its owner. Every operation but RunFinished has
// finished when it returns.
class RunOwner {
 public:
  virtual ~RunOwner() = default;
  virtual void ClearLog() = 0;
  // Appends exactly `text` to the log and keeps its last line in view.
  virtual void AppendLog(const std::string& text) = 0;
  // Progress bar position, 0..100.
  virtual void SetProgress(int position) = 0;
  // Shows the owner's data in its controls and repaints at once.
  virtual void Refresh() = 0;
  // A modal box with one OK button; returns when it has been closed.
  virtual void ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon) = 0;
  virtual void BringToFront() = 0;
  // The run's last call: tells the owner that the run has ended.
  virtual void RunFinished() = 0;

  // Facts beside the log, for owners that keep a record of the pass; each
  // comes right after the log text that tells the same. They come on the
  // run's thread, the ends of the write and verify steps included.
  // A step has begun.
  virtual void StepStarted(RunStep /*step*/) {}
  // A step's library call has returned `status`; 0 is success.
  virtual void StepEnded(RunStep /*step*/, int /*status*/) {}
  // The boot loader's version text, as the device sent it (up to 15 bytes).
  virtual void BootVersionReceived(const std::string& /*version*/) {}
  // The length of the loaded program in bytes, as the library counts it.
  virtual void ProgramLengthKnown(int /*length*/) {}
  // How the pass ended; before its closing box. Not for a refused start.
  virtual void RunEnded(const RunOutcome& /*outcome*/) {}
};

// The library calls the run makes, so that a front end can watch them and a
// test can script them. The default one calls the library's exports.
class RunLibrary {
 public:
  virtual ~RunLibrary() = default;
  virtual int InitFix(int* foundPort, int portNumber, int baud) = 0;  // VUZA_InitFix
  virtual int Jump() = 0;                                             // KVBOOT_Jump
  virtual int Close() = 0;                                            // VUZA_Close
  virtual int Init(int portNumber, int baud, int processorCode) = 0;  // KVBOOT_Init
  virtual int Vers(char* text) = 0;                                   // KVBOOT_Vers
  virtual int IdCheck() = 0;                                          // KVBOOT_IDcheck
  virtual int ReadFile(const char* path, int format) = 0;             // KVBOOT_ReadFile
  virtual int ProgLength(int* length) = 0;                            // KVBOOT_ProgLength
  virtual int Erase() = 0;                                            // KVBOOT_Erase
  virtual int Program() = 0;  // KVBOOT_Program, called on the write step's thread
  virtual int Verify() = 0;   // KVBOOT_Verify, called on the verify step's thread
  virtual int Reset() = 0;    // KVBOOT_Reset
};

// The run's library calls and the session's beyond them, for the works that
// the exports cannot do. Each returns 0 or a negative status with the codes
// of the exports (Quillon.h); a stop asked for fails the call under way, or
// the next one, with ERR_FAILED.
class SessionCalls : public RunLibrary {
 public:
  // Makes `image` the loaded image, as KVBOOT_ReadFile makes a file's;
  // KVBOOT_ProgLength, KVBOOT_Verify, EraseBlocks and ProgramBlocks then
  // work on it.
  virtual int LoadImage(const quillon::FirmwareImage& image) = 0;
  // The 256 bytes of flash page `page` (its first address / 256) into
  // `destination`; KVBOOT_Read's codes.
  virtual int ReadPage(std::uint32_t page, std::uint8_t* destination) = 0;
  // Erases the block that holds `address`, with its ready wait and status
  // check; KVBOOT_Erase's codes (ERR_ERASE for an address in no block).
  virtual int EraseBlockHolding(std::uint32_t address) = 0;
  // KVBOOT_Erase and KVBOOT_Program on the loaded image, restricted to the
  // blocks of `mask` (bit i: block i, as processor_table.h numbers them);
  // their codes.
  virtual int EraseBlocks(std::uint16_t mask) = 0;
  virtual int ProgramBlocks(std::uint16_t mask) = 0;
};

// The library's exports themselves.
RunLibrary& ExportedLibrary();

// The step monitor's clock: the seconds field of the local time and its
// sleeps. The default one is the system's.
class StepClock {
 public:
  virtual ~StepClock() = default;
  // Seconds field (0..59) of the current local time, or -1 when it cannot be
  // determined.
  virtual int LocalSecond() = 0;
  virtual void SleepMs(std::uint32_t ms) = 0;
};

StepClock& SystemStepClock();

// Expected seconds of the write and the verify step for a program of
// `programLength` bytes: floor(L/2800) + 2 floor(L/11520) and
// floor(L/11520) + floor(L/8000), in unsigned 32-bit integer arithmetic.
double WriteStepSeconds(std::uint32_t programLength);
double VerifyStepSeconds(std::uint32_t programLength);

// The whole pass of `request` on the calling thread; it appends to the
// owner's log as it stands: 0 after the success box, -1 after the error box.
// RunWork::Verify has the same start up to the loaded file, then only the
// verify step and the reset; it logs "Flash memory matches the file." and
// ends in the box of that text, captioned "Success", when the flash holds
// the file.
//
// A work that needs a session's calls (Preverify, Read, Erase, BlankCheck,
// or any work of an image) ends here in the error box before any library
// call, as does a request that is not whole: no processor of its code, a
// span outside its flash, no blocks or blocks it does not have, a read's
// bytes that are not the span's size, Preverify without an image.
int ProgrammingRun(const RunRequest& request, RunOwner& owner, RunLibrary& library, StepClock& clock);
// Every work, with a session's calls. Each opens the boot connection as a
// pass does (probe, boot entry, close, KVBOOT_Init, version, ID check; Boot
// Mode from KVBOOT_Init on), runs its steps, and ends as a pass ends: after
// its last step the reset ("Close boot connection and reset device...") and
// the success box with the work's text; a failure after the ID check resets
// the device, then shows the error box.
//   Preverify  loads the image, then compares every page of every block it
//              touches with what a pass leaves there (the image's bytes, 0xFF
//              in every other byte); when they are equal it writes nothing
//              ("The device already holds the file."), else it erases and
//              writes only the blocks that differ and verifies the image.
//   Read       reads every page of the span, one by one, into `readInto`.
//   Erase      erases each block of `eraseBlocks`, then reads each back: a
//              byte that is not 0xFF fails it with a finding.
//   BlankCheck reads every page of the span: one that holds a byte that is
//              not 0xFF fails it with a finding.
int ProgrammingRun(const RunRequest& request, RunOwner& owner, SessionCalls& session, StepClock& clock);

// The dialog's selections: checked, turned into a request and run. 0 after
// the success box, -1 after any other closing box (a refused start
// included). A port index outside the port list is refused like "please
// select..."; a processor or baud index outside its table ends the run with
// the error box before any library call.
int ProgrammingRun(const RunSettings& settings, RunOwner& owner);
int ProgrammingRun(const RunSettings& settings, RunOwner& owner, RunLibrary& library, StepClock& clock);
// The same selections for a pass that writes nothing (RunWork::Verify).
int VerificationRun(const RunSettings& settings, RunOwner& owner, RunLibrary& library, StepClock& clock);

}  // namespace vintrax
