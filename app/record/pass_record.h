// The record of one pass on one port: every fact of it, from the command
// that ran it (what it did, where, with which file and pacing) through what
// the device and the run told (boot loader version, program length, pages
// written, the step, call and status that failed it, the closing box) to its
// serial number and times, and the version of vintrax that ran it. The JSON
// of --json (record_json.h) and the pass history (app/history) write this
// one record, field for field.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "library_call.h"
#include "programming_run.h"
#include "serial_number.h"
#include "vintrax_version.h"

namespace vintrax {

// What the pass did.
enum class PassOperation { Program, Verify, Read, Erase, BlankCheck };
// "program", "verify", "read", "erase", "blank-check": the command's name.
const char* OperationName(PassOperation operation);

// "prescribed" or "fast" (--fast).
const char* PacingName(RunPacing pacing);

enum class PassResult { Success, Failed, Interrupted };
// "success", "failed", "interrupted".
const char* ResultName(PassResult result);

// What program --preverify found when it compared the device with the
// file, as the run tells it: Identical (the device already held the file:
// nothing was erased or written) or Differed (the blocks that differ were
// erased and written).
using Preverified = PreverifyVerdict;
// "identical", "differed".
const char* PreverifiedName(Preverified preverified);

// What became of a serial number that the pass history handed out.
enum class SerialState { Used, Returned, Void };
// "used", "returned", "void".
const char* SerialStateName(SerialState state);

// What becomes of a pass's number at its end: used when it succeeded;
// returned when it failed before it first touched the flash (before the
// first erase), so that the board cannot hold it; void when it failed later
// or was interrupted.
SerialState SerialStateAfter(PassResult result, bool flashTouched);

struct PassRecord {
  PassOperation operation = PassOperation::Program;
  std::string port;       // "COM3": the port as the library and the log name it
  std::string device;     // what the library opens for it (/dev/ttyUSB0, \\.\COM3)
  std::string file;       // the firmware file as given (read: the file written), or empty
  std::optional<std::string> fileSha256;  // of the file's content, once taken: 64 lower-case hexadecimal digits
  std::string processor;  // the processor list's entry ("M16P")
  RunPacing pacing = RunPacing::Prescribed;
  std::optional<long long> programLength;  // once the file has been loaded
  // Once the write step has completed: the pages of the image written, and
  // those left out because the erase had left them as the file has them
  // (--fast only; 0 otherwise).
  std::optional<std::uint32_t> pagesWritten;
  std::optional<std::uint32_t> pagesSkipped;
  // program --preverify, once the device's pages were compared with the file.
  std::optional<Preverified> preverified;
  std::optional<std::string> bootVersion;  // once the boot loader's version was logged; control characters as \xHH
  PassResult result = PassResult::Failed;
  // The step under way when the pass failed or was interrupted; none on
  // success or when the pass never reached a step.
  std::optional<RunStep> failedStep;
  std::optional<LibraryCall> failedCall;  // the library call that failed it; none on success or when not known
  std::optional<int> status;  // the pass's status: 0 on success, else that call's; none when not known
  bool boxShown = false;   // the run ended with its closing box:
  std::string boxCaption;  //   its caption
  std::string boxText;     //   and its text
  std::string remark;      // what else went wrong (a child that ended without its box), or empty
  std::chrono::system_clock::time_point start;
  std::chrono::system_clock::time_point end;
  // The serial number the pass wrote (or, for a verify, expected), and where.
  std::optional<SerialNumber> serial;
  std::uint32_t serialAddress = 0;
  // What became of the number, when the pass history handed it out: void
  // while the pass runs, then as SettleSerialState says; none for a number
  // that no history handed out (one the program counted or was given).
  std::optional<SerialState> serialState;
  std::string vintraxVersion = kVintraxVersion;  // of the program that ran the pass

  double Seconds() const { return std::chrono::duration<double>(end - start).count(); }
};

// How long the pass took in whole milliseconds, from its start to its end
// as the record writes them (to the millisecond); never below 0.
long long DurationMs(const PassRecord& pass);

// The status's name ("ERR_ERASE", "success"); none without a status.
std::optional<std::string> StatusNameOf(const PassRecord& pass);

// Whether a pass with this record may have written to its device's flash:
// a program or erase pass that succeeded, or failed or stopped at its erase
// or later.
bool FlashTouched(const PassRecord& pass);

// Once the pass has ended: the state it leaves its number in, when the
// history handed it out (SerialStateAfter its result and FlashTouched).
void SettleSerialState(PassRecord& pass);

}  // namespace vintrax
