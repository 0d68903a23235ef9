// Everything that can be set about a simulated device: the part, its
// application, its boot loader, its timing and the faults it can show.
//
// The device reads its settings whenever it needs one, so a test may change a
// fault setting between two exchanges. The part (processorCode) and the
// initial contents of the flash and of the parameter block are taken once,
// when the device is made.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "image_file.h"
#include "usb_adapter.h"

namespace devsim {

inline constexpr std::size_t kParameterBlockSize = 1024;
using ParameterBlock = std::array<std::uint8_t, kParameterBlockSize>;

// Sum of bytes 0..1021, modulo 65536; it belongs in bytes 1022 (low) and 1023.
std::uint16_t ParameterChecksum(const ParameterBlock& block);
bool ParameterBlockValid(const ParameterBlock& block);
// Writes the checksum into the last two bytes.
void SealParameterBlock(ParameterBlock& block);
// A recognisable valid block: the text "DEVSIM PARAMETER BLOCK" followed by
// the bytes 0x00, 0x01, ... 0xFF repeating, then the checksum.
ParameterBlock DefaultParameterBlock();

// How the echo of a speed command can go wrong.
enum class EchoFault {
  None,
  Late,     // sent speedEchoLateUs after the command (after the host has stopped waiting)
  Wrong,    // the command XOR speedEchoWrongXor
  Missing,  // not sent at all
};
// Which echo of a speed command the fault hits: the first (at the old speed),
// the repeat (after the switch, at the new speed), or both.
enum class EchoStage { First, Repeat, Both };

// Which synchronisation bytes the boot loader answers once it has
// synchronised: every further 0x00 before a speed command (Each), or none of
// them (Once: the chip answers 0xB0 when it has found the bit rate, and then
// only to the host's own 0xB0).
enum class SyncAnswers { Each, Once };

// What the speed commands ask for. Library: the table the library speaks
// (0xB0 keeps the speed, 0xB1 19200, 0xB2 38400, 0xB3 115200). Rom: the boot
// ROM's table (0xB0 9600, 0xB1 19200, 0xB2 38400, 0xB3 57600, 0xB4 115200).
enum class SpeedCommands { Library, Rom };

// What the boot loader's receiver keeps of the bytes that come while an
// erase or program runs (with busySilent): every byte (Queue), or only the
// last one or two, the others lost to overrun (a UART with a one-byte
// buffer behind its shift register).
enum class BusyInput { Queue, LastByte, LastTwo };

struct DeviceSettings {
  // --- the part ------------------------------------------------------------
  int processorCode = 3;  // 1 M16C/62A, 2 and 4 M32C/83, 3 M16C/62P, 5 M16C/26, 6 M32C/87
  // Initial flash contents: blank (every byte 0xFF) when empty, else this
  // image file (raw binary of the flash range from its lowest address, or
  // S-records / Intel HEX with absolute addresses).
  std::string flashImage;
  ImageFormat flashImageFormat = ImageFormat::Auto;
  // Written into the flash at the ID positions after the image, when set.
  std::optional<std::array<std::uint8_t, 7>> idCode;

  // --- application mode ------------------------------------------------------
  // The one speed the application listens and answers at; bytes at any other
  // speed are garbage to it.
  int applicationBaud = 38400;
  // Answer to the probe "A"; its first word must be "COMMAND:" for the host to find the device.
  std::string probeAnswer = "COMMAND: ready\r\n";
  ParameterBlock parameterBlock = DefaultParameterBlock();
  std::uint64_t applicationAnswerDelayUs = 2'000;  // from the end of a command to its answer
  std::uint64_t parameterStoreUs = 20'000;         // storing a written block before the 0x06
  std::uint64_t bootEntryDelayUs = 5'000;          // from the end of the 0x06 to the boot loader listening
  bool startInBootLoader = false;                  // power-on (and PowerCycle) into the boot loader

  // --- boot loader -------------------------------------------------------------
  // 0: synchronisation bytes are accepted at 9600 or at 19200. Otherwise only
  // at this rate.
  int bootFixedBaud = 0;
  int syncCount = 3;  // the synchronisation byte that gets the 0xB0 answer (1 = the first)
  // Synchronisation bytes (0x00) that come once synchronised, before a speed
  // command: each answered with 0xB0 again, or none (only the byte that
  // synchronised it got its answer).
  SyncAnswers syncAnswers = SyncAnswers::Once;
  SpeedCommands speedCommands = SpeedCommands::Library;
  std::string versionText = "VER.1.00";  // answer to 0xFB; empty: no answer
  std::uint64_t bootAnswerDelayUs = 50;  // from the end of a command to its answer

  // --- timing of the flash -----------------------------------------------------------
  // A block erase keeps the device busy eraseBaseUs + eraseUsPerKiB per KiB of
  // the block: about 0.3 s for 4 KiB, 0.33 s for 8 KiB and 0.8 s for 64 KiB,
  // the typical block erase times of the datasheets (their maxima run to
  // several seconds). eraseBlockUs, when not 0, is the time of every block
  // instead.
  std::uint64_t eraseBaseUs = 267'000;
  std::uint64_t eraseUsPerKiB = 8'300;
  std::uint64_t eraseBlockUs = 0;
  std::uint64_t programPageUs = 1'000;  // one 256-byte page
  // While an erase or program runs the boot loader does not read the line:
  // it acts on what came meanwhile (as busyInput keeps it) once the
  // operation is over, and so answers no status read before. Off: it answers
  // at once, with the ready bit clear.
  bool busySilent = true;
  BusyInput busyInput = BusyInput::Queue;
  std::uint64_t resetDelayUs = 50'000;  // from the reset command to the application listening
  // A command left unfinished for this long is dropped when the next byte
  // comes (0: never; a real boot loader waits for the missing bytes).
  std::uint64_t commandTimeoutUs = 0;

  // --- the host's side of the line ---------------------------------------------
  // Receive latency of a USB serial adapter between the line and the host
  // (0: none). The adapter holds the bytes that have fully arrived from the
  // device and hands all it holds to the host in one burst when its latency
  // timer runs out, this long after the oldest byte it holds arrived, or at
  // once when adapterPacketBytes of them wait (an FTDI adapter's timer
  // defaults to 16 ms; 1 ms is its low-latency setting). Only the direction
  // device -> host is delayed; a purge on the host does not reach the
  // adapter's buffer. Change these only while the device is quiet.
  std::uint64_t hostLatencyUs = 0;
  std::size_t adapterPacketBytes = kAdapterPacketBytes;

  // --- faults ------------------------------------------------------------------
  bool silent = false;  // never sends a byte, in any mode
  EchoFault speedEchoFault = EchoFault::None;
  EchoStage speedEchoStage = EchoStage::First;
  std::uint64_t speedEchoLateUs = 150'000;
  std::uint8_t speedEchoWrongXor = 0x01;
  // The k-th byte the device sends, counted from 1 since the device was made
  // (Device::AnswerBytesSent() tells how many went before); 0: none.
  std::uint64_t dropAnswerByte = 0;    // not sent
  std::uint64_t changeAnswerByte = 0;  // sent XOR changeAnswerXor
  std::uint8_t changeAnswerXor = 0xFF;
  // Status never shows ready again once this many erase or program
  // operations have begun since the device was made (0: never ready at all);
  // negative: off. With busySilent the device then never answers again.
  int stuckBusyAfterOperations = -1;
  std::set<int> eraseErrorBlocks;              // block indices (0 = top block) that are locked
  // Block indices whose erase reports success, busy its time, but leaves
  // every cell as it was (a silent erase failure).
  std::set<int> eraseIgnoredBlocks;
  std::set<std::uint32_t> programErrorPages;   // page numbers (address / 256) that fail to program, unchanged
  std::set<std::uint32_t> shortReadPages;      // page numbers whose read delivers only 255 bytes
  // The n-th page read (from 1, counted since the device was made) delivers
  // only 255 bytes; 0: none.
  std::uint64_t shortReadNumber = 0;
  // The n-th status read (0x70, from 1, counted since the device was made;
  // Device::StatusReads() tells how many went before) and every one after it
  // get no answer; everything else is still answered. 0: off.
  std::uint64_t silentStatusFromRead = 0;
  std::map<std::uint32_t, std::uint8_t> flippedBits;  // address -> bits that read back inverted
  bool resetIgnored = false;
  // The line goes dead (as if unplugged) once this many bytes have passed,
  // both directions counted together; 0: never.
  std::uint64_t deadAfterBytes = 0;
};

// The USB serial adapter's timing as the settings give it.
inline UsbAdapter::Timing AdapterTiming(const DeviceSettings& settings) {
  return {settings.hostLatencyUs, settings.adapterPacketBytes};
}

}  // namespace devsim
