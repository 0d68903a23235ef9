// libFuzzer entry for the library as other programs call it. Each input is a
// device and a sequence of calls: any of the 22 exports, in any order, with
// arguments drawn from ordinary, hostile (NULL, out of range) and arbitrary
// values, against the simulated device on the virtual platform, between
// which the device may be switched off and on, jump into its boot loader, or
// let time pass, and the caller may ask for a stop.
//
// Besides the sanitizers' own checks, after every call:
// - the status is 0 or one of the public codes;
// - the state word holds only its four bits and agrees with the port: a boot
//   connection only on an open port, a line open exactly while the library
//   holds its port;
// - the gates of Quillon.h hold: where the state and the arguments call for
//   a refusal, the call returns that code, and nothing is sent, opened,
//   closed or waited for, and no state changes;
// - the word moves as the call's outcome says, and the fixed baud rate
//   changes only by a successful fixed-rate probe or connection;
// - the device's flash changes only during an erase or program call on a
//   boot connection whose ID check passed, and its parameter block only by
//   a parameter write that was not refused;
// - outputs hold what the state says (state word, length, mask, listing
//   size, version text, parameter block).
//
// Input layout (bytes read in turn; an input that runs out reads zeros):
//   processor code, device flags, fault setting, then per call an opcode
//   and its arguments, each argument one byte that picks from a list (0xFF:
//   four more bytes give an arbitrary integer).
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Quillon.h"
#include "inprocess_device.h"
#include "library_access.h"
#include "processor_table.h"
#include "serial_port.h"
#include "virtual_platform.h"

namespace {

using quillon::testing::HasFlag;
using quillon::LibraryState;
using quillon::testing::State;

constexpr int kDevicePort = 3;
constexpr int kSilentPort = 5;  // a line with nothing behind it
constexpr std::size_t kMaxCalls = 48;
constexpr std::uint16_t kKnownBits = STATE_ID_OK | STATE_SYNC_FAILED | STATE_BOOT_OPEN | STATE_IMAGE_LOADED;

[[noreturn]] void Fail(const char* what, int call, int result) {
  std::fprintf(stderr, "exports fuzzer: %s (call #%d, status %d, state word 0x%04X)\n", what, call, result,
               State().stateFlags);
  std::abort();
}

// --- the input ------------------------------------------------------------------

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool Done() const { return position_ >= size_; }
  std::uint8_t Byte() { return position_ < size_ ? data_[position_++] : 0; }
  std::int32_t Arbitrary() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = value << 8 | Byte();
    return static_cast<std::int32_t>(value);
  }
  template <std::size_t N>
  int Pick(const int (&choices)[N]) {
    const std::uint8_t b = Byte();
    return b == 0xFF ? Arbitrary() : choices[b % N];
  }
  // A pointer argument: NULL for one byte value in eight.
  bool Null() { return Byte() % 8 == 7; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

const int kPorts[] = {kDevicePort, kDevicePort, kDevicePort, kSilentPort, 9, 0, 256, 257, -1, INT_MIN, INT_MAX};
const int kBauds[] = {0, 38400, 115200, 921600, 9600, 19200, 57600, 12345, -1, INT_MIN, INT_MAX};
const int kFormats[] = {QUILLON_FORMAT_SRECORD, QUILLON_FORMAT_INTEL_HEX, -1, 2};

// --- firmware files, written once -------------------------------------------------

std::string Hex2(unsigned value) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", value & 0xFF);
  return text;
}

std::string SRecord2(std::uint32_t address, const std::vector<std::uint8_t>& data, int checksumDelta = 0) {
  unsigned sum = 4 + static_cast<unsigned>(data.size());
  std::string line = "S2" + Hex2(sum);
  for (int shift = 16; shift >= 0; shift -= 8) {
    sum += (address >> shift) & 0xFF;
    line += Hex2(address >> shift);
  }
  for (std::uint8_t byte : data) {
    sum += byte;
    line += Hex2(byte);
  }
  return line + Hex2(~sum + static_cast<unsigned>(checksumDelta)) + "\n";
}

std::string HexRecord(unsigned type, unsigned offset, const std::vector<std::uint8_t>& data) {
  unsigned sum = static_cast<unsigned>(data.size()) + (offset >> 8) + (offset & 0xFF) + type;
  std::string line = ":" + Hex2(static_cast<unsigned>(data.size())) + Hex2(offset >> 8) + Hex2(offset) + Hex2(type);
  for (std::uint8_t byte : data) {
    sum += byte;
    line += Hex2(byte);
  }
  return line + Hex2(0x100 - (sum & 0xFF)) + "\n";
}

const std::string kS0 = "S00600004844521B\n";
const std::string kS8 = "S804000000FB\n";

std::vector<std::uint8_t> Data(std::uint8_t seed) {
  std::vector<std::uint8_t> data(48);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(seed + 7 * i);
  return data;
}

// Two small ranges of a processor's flash: near its bottom and in its top block.
std::pair<std::uint32_t, std::uint32_t> RangesOf(int code) {
  const quillon::ProcessorDefinition& p = *quillon::FindProcessor(code);
  return {p.flashBase + 0x100, p.blockTable[0] + 0x200};
}

struct Files {
  std::string folder;
  std::string srecord[7];  // by processor code
  std::string intelHex[7];
  std::string outsideFlash, badChecksum, noData, missing;
};

Files& TheFiles() {
  static Files files;
  return files;
}

void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

void RemoveFiles() {
  std::error_code ignored;
  std::filesystem::remove_all(TheFiles().folder, ignored);
}

void WriteFiles() {
  Files& f = TheFiles();
  char folder[] = "/tmp/quillon_exports_fuzz_XXXXXX";
  if (mkdtemp(folder) == nullptr) std::abort();
  f.folder = folder;
  for (int code = 1; code <= 6; ++code) {
    const auto [low, high] = RangesOf(code);
    f.srecord[code] = f.folder + "/p" + std::to_string(code) + ".mot";
    Write(f.srecord[code], kS0 + SRecord2(low, Data(0x11)) + SRecord2(high, Data(0x90)) + kS8);
    f.intelHex[code] = f.folder + "/p" + std::to_string(code) + ".hex";
    std::string hex;
    for (const auto& [address, seed] : {std::pair{low, 0x21}, std::pair{high, 0xA0}}) {
      hex += HexRecord(4, 0, {static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16)});
      hex += HexRecord(0, address & 0xFFFF, Data(static_cast<std::uint8_t>(seed)));
    }
    Write(f.intelHex[code], hex + ":00000001FF\n");
  }
  f.outsideFlash = f.folder + "/outside.mot";
  Write(f.outsideFlash, kS0 + SRecord2(0x000100, Data(1)) + kS8);
  f.badChecksum = f.folder + "/badsum.mot";
  Write(f.badChecksum, kS0 + SRecord2(0x0FF000, Data(2), 1) + kS8);
  f.noData = f.folder + "/nodata.mot";
  Write(f.noData, kS0 + kS8);
  f.missing = f.folder + "/missing.mot";
}

// --- the calls ------------------------------------------------------------------

enum Op {
  kInit, kInitFix, kClose, kReadPara, kWritePara, kJump,
  kBootInit, kSetDev, kVers, kIdCheck, kReset, kState,
  kReadFile, kProgLength, kAdrArea, kBufLenAdr, kBlkBel,
  kErase, kProgram, kRead, kVerify, kErPrVer,
  kExports,  // the 22 above; what follows happens around the library
  kPowerCycle = kExports, kEnterBootLoader, kTimePasses, kStop,
  kOps
};

bool IsPortNumber(int port) { return port >= 1 && port <= QUILLON_HIGHEST_PORT; }
bool IsProcessorCode(int code) { return quillon::FindProcessor(code) != nullptr; }

bool SealedBlock(const std::uint8_t* block) {
  std::uint16_t sum = 0;
  for (std::size_t i = 0; i + 2 < QUILLON_PARAMETER_BLOCK_SIZE; ++i) sum = static_cast<std::uint16_t>(sum + block[i]);
  return block[1022] == (sum & 0xFF) && block[1023] == (sum >> 8);
}

// One call's arguments, as drawn from the input.
struct Call {
  Op op = kInit;
  int port = 0, baud = 0, code = 0, format = 0;
  bool null = false;
  std::string path;  // empty with null: no file name
  std::vector<std::uint8_t> block;
};

// The refusal Quillon.h's gates call for, before the call; 0 when none.
int ExpectedRefusal(const Call& c) {
  const LibraryState& s = State();
  const bool boot = HasFlag(quillon::kStateBootOpen);
  const bool port = s.portOpen != 0;
  const bool image = HasFlag(quillon::kStateImageLoaded);
  switch (c.op) {
    case kInit:
    case kInitFix:
      if (boot) return ERR_BOOT_OPEN;
      if (c.null) return ERR_FAILED;
      if ((c.port != 0 && !IsPortNumber(c.port)) || (c.op == kInitFix && c.baud < 0)) return ERR_NOT_OPEN;
      return 0;
    case kClose: return port ? 0 : ERR_FAILED;
    case kReadPara:
    case kWritePara:
      if (!port) return ERR_NOT_OPEN;
      if (boot) return ERR_BOOT_OPEN;
      if (c.null) return ERR_FAILED;
      if (c.op == kWritePara && !SealedBlock(c.block.data())) return ERR_CHECKSUM;
      return 0;
    case kJump: return !port ? ERR_NOT_OPEN : boot ? ERR_BOOT_OPEN : 0;
    case kBootInit:
      if (boot) return ERR_BOOT_OPEN;
      if (!IsPortNumber(c.port)) return ERR_PORT;
      return IsProcessorCode(c.code) ? 0 : ERR_PROCESSOR;
    case kSetDev: return !boot ? ERR_NO_BOOT : IsProcessorCode(c.code) ? 0 : ERR_PROCESSOR;
    case kVers: return !boot ? ERR_NO_BOOT : c.null ? ERR_FAILED : 0;
    case kIdCheck:
    case kReset:
    case kReadFile: return boot ? 0 : ERR_NO_BOOT;
    case kState:
    case kProgLength:
    case kAdrArea:
    case kBufLenAdr: return !image ? ERR_NO_IMAGE : c.null ? ERR_FAILED : 0;
    case kBlkBel: return c.null ? ERR_FAILED : 0;
    case kErase:
    case kProgram:
    case kRead:
    case kVerify:
    case kErPrVer:
      if (!HasFlag(quillon::kStateIdOk)) return ERR_NO_ID;
      if (!image || s.imageProcessor != s.processor) return ERR_NO_IMAGE;
      return boot ? 0 : ERR_NO_BOOT;
    default: return 0;
  }
}

bool IsPublicCode(int status) {
  switch (status) {
    case 0: case ERR_FAILED: case ERR_PORT: case ERR_PURGE: case ERR_CHECKSUM: case ERR_NO_ANSWER:
    case ERR_PROCESSOR: case ERR_NOT_OPEN: case ERR_COMM: case ERR_WRITE: case ERR_FILE: case ERR_NO_BOOT:
    case ERR_NO_ID: case ERR_BOOT_OPEN: case ERR_NO_VERSION: case ERR_ID: case ERR_PROGRAM: case ERR_READBACK:
    case ERR_COMPARE: case ERR_NO_IMAGE: case ERR_ERASE:
      return true;
    default: return false;
  }
}

// What a refused call must leave as it was.
struct Snapshot {
  std::uint16_t stateFlags;
  quillon::PortHandle port;
  std::int32_t portOpen, fixedBaud;
  std::uint16_t processorCode;
  quillon::ProcessorDefinition processor, imageProcessor;
  std::uint32_t rangeCount, programLength;
  std::uint16_t blockMask;

  static Snapshot Take() {
    const LibraryState& s = State();
    return {s.stateFlags,    s.port,           s.portOpen,   s.fixedBaud,     s.processorCode, s.processor,
            s.imageProcessor, s.rangeCount,     s.programLength, s.blockMask};
  }
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// The world of one input: the virtual platform, its two lines, the device.
class World {
 public:
  explicit World(Input& in) {
    processorCode_ = 1 + in.Byte() % 6;
    const std::uint8_t flags = in.Byte();
    const std::uint8_t fault = in.Byte();
    devsim::DeviceSettings settings;
    settings.processorCode = processorCode_;
    settings.startInBootLoader = (flags & 0x01) != 0;
    if ((flags & 0x02) != 0) settings.idCode = std::array<std::uint8_t, 7>{1, 2, 3, 4, 5, 6, 7};
    setenv("QUILLON_PACING", (flags & 0x04) != 0 ? "fast" : "prescribed", 1);
    if ((flags & 0x08) != 0) settings.hostLatencyUs = 4000;
    switch ((flags >> 4) & 0x07) {
      case 4: settings.silentStatusFromRead = 1 + fault; break;
      case 5: settings.changeAnswerByte = 1 + fault * 4u; break;
      case 6: settings.deadAfterBytes = 50 + fault * 20u; break;
      case 7: settings.dropAnswerByte = 1 + fault * 4u; break;
      default: break;  // no fault, most of the time
    }
    device_ = std::make_unique<devsim::InProcessDevice>(device_line_, settings);
    device_->Core().SetTrace(&received_);
  }
  ~World() { device_->Core().SetTrace(nullptr); }

  quillon::sim::VirtualPlatform platform_;
  quillon::sim::VirtualLine& device_line_ = platform_.Lines().AddLine(kDevicePort);
  quillon::sim::VirtualLine& silent_line_ = platform_.Lines().AddLine(kSilentPort);
  std::unique_ptr<devsim::InProcessDevice> device_;
  devsim::ReceivedBytes received_;
  int processorCode_ = 3;
};

// What the fuzzer knows that the state word must agree with.
struct Model {
  bool idPassedOnThisConnection = false;
  bool imageLoaded = false;
  std::int32_t fixedBaud = 0;
};

Call Draw(Input& in, const World& world, Op op) {
  Call c;
  c.op = op;
  const int codes[] = {world.processorCode_, 1, 2, 3, 4, 5, 6, 0, 7, -1, 65539, 65542, INT_MIN, INT_MAX};
  switch (op) {
    case kInit:
      c.null = in.Null();
      c.port = in.Pick(kPorts);
      break;
    case kInitFix:
      c.null = in.Null();
      c.port = in.Pick(kPorts);
      c.baud = in.Pick(kBauds);
      break;
    case kReadPara:
    case kVers:
    case kState:
    case kProgLength:
    case kAdrArea:
    case kBufLenAdr:
    case kBlkBel: c.null = in.Null(); break;
    case kWritePara: {
      const std::uint8_t kind = in.Byte();
      const std::uint8_t seed = in.Byte();
      c.null = kind % 8 == 7;
      const devsim::ParameterBlock& current = world.device_->Parameters();
      c.block.assign(current.begin(), current.end());
      if (kind % 4 == 1 || kind % 4 == 2) {
        for (std::size_t i = 0; i + 2 < c.block.size(); ++i) c.block[i] = static_cast<std::uint8_t>(seed + 13 * i);
        std::uint16_t sum = 0;
        for (std::size_t i = 0; i + 2 < c.block.size(); ++i) sum = static_cast<std::uint16_t>(sum + c.block[i]);
        c.block[1022] = static_cast<std::uint8_t>(sum & 0xFF);
        c.block[1023] = static_cast<std::uint8_t>(sum >> 8);
        if (kind % 4 == 2) c.block[seed % 1022] ^= 0x40;  // spoils the checksum
      }
      break;
    }
    case kBootInit:
      c.port = in.Pick(kPorts);
      c.baud = in.Pick(kBauds);
      c.code = in.Pick(codes);
      break;
    case kSetDev: c.code = in.Pick(codes); break;
    case kReadFile: {
      const Files& f = TheFiles();
      const int other = world.processorCode_ % 6 + 1;
      const std::string* paths[] = {&f.srecord[world.processorCode_], &f.intelHex[world.processorCode_],
                                    &f.srecord[other], &f.outsideFlash, &f.badChecksum, &f.noData, &f.folder,
                                    &f.missing, nullptr};
      const std::string* path = paths[in.Byte() % (sizeof paths / sizeof paths[0])];
      c.null = path == nullptr;
      if (path != nullptr) c.path = *path;
      c.format = in.Pick(kFormats);
      break;
    }
    default: break;
  }
  return c;
}

// Runs one export with its arguments; checks what its outputs say.
int Perform(const Call& c, int index, World& world) {
  const LibraryState& s = State();
  switch (c.op) {
    case kInit:
    case kInitFix: {
      auto found = std::make_unique<int>(-1);
      int* out = c.null ? nullptr : found.get();
      const int result = c.op == kInit ? VUZA_Init(out, c.port) : VUZA_InitFix(out, c.port, c.baud);
      if (!c.null) {
        if (result != 0 && *found != 0) Fail("a failed probe left a found port", index, result);
        if (result == 0 && !(c.port == 0 ? IsPortNumber(*found) : *found == c.port)) {
          Fail("a probe found another port than it names", index, result);
        }
      }
      return result;
    }
    case kClose: return VUZA_Close();
    case kReadPara: {
      std::vector<std::uint8_t> storage(QUILLON_PARAMETER_BLOCK_SIZE, 0xA5);
      auto block = std::make_unique<unsigned char[]>(QUILLON_PARAMETER_BLOCK_SIZE);
      std::memcpy(block.get(), storage.data(), storage.size());
      const int result = VUZA_ReadPara(c.null ? nullptr : block.get());
      const devsim::ParameterBlock& held = world.device_->Parameters();
      if (result == 0 && std::memcmp(block.get(), held.data(), held.size()) != 0) {
        Fail("the parameter block read is not the device's", index, result);
      }
      if (result != 0 && std::memcmp(block.get(), storage.data(), storage.size()) != 0) {
        Fail("a failed parameter read wrote the caller's block", index, result);
      }
      return result;
    }
    case kWritePara: {
      auto block = std::make_unique<unsigned char[]>(QUILLON_PARAMETER_BLOCK_SIZE);
      std::memcpy(block.get(), c.block.data(), c.block.size());
      const int result = VUZA_WritePara(c.null ? nullptr : block.get());
      const devsim::ParameterBlock& held = world.device_->Parameters();
      if (result == 0 && std::memcmp(held.data(), c.block.data(), held.size()) != 0) {
        Fail("a parameter write counted as written that the device did not store", index, result);
      }
      return result;
    }
    case kJump: return KVBOOT_Jump();
    case kBootInit: return KVBOOT_Init(c.port, c.baud, c.code);
    case kSetDev: return KVBOOT_SetDev(c.code);
    case kVers: {
      auto text = std::make_unique<char[]>(QUILLON_VERSION_TEXT_SIZE);  // exactly the promised room
      std::memset(text.get(), '#', QUILLON_VERSION_TEXT_SIZE);
      const int result = KVBOOT_Vers(c.null ? nullptr : text.get());
      if (result == 0 && std::memchr(text.get(), '\0', QUILLON_VERSION_TEXT_SIZE) == nullptr) {
        Fail("the version text has no terminator", index, result);
      }
      if (result != 0 && text[0] != '#') Fail("a failed call wrote its output", index, result);
      return result;
    }
    case kIdCheck: return KVBOOT_IDcheck();
    case kReset: return KVBOOT_Reset();
    case kState: {
      auto flags = std::make_unique<short>(0x5A5A);
      const int result = KVBOOT_State(c.null ? nullptr : flags.get());
      if (result == 0 && static_cast<std::uint16_t>(*flags) != s.stateFlags) Fail("a wrong state word", index, result);
      if (result != 0 && *flags != 0x5A5A) Fail("a failed call wrote its output", index, result);
      return result;
    }
    case kReadFile: return KVBOOT_ReadFile(c.null ? nullptr : c.path.c_str(), c.format);
    case kProgLength: {
      auto length = std::make_unique<int>(-1);
      const int result = KVBOOT_ProgLength(c.null ? nullptr : length.get());
      if (result == 0 && (*length <= 0 || static_cast<std::uint32_t>(*length) != s.programLength)) {
        Fail("a wrong program length", index, result);
      }
      if (result != 0 && *length != -1) Fail("a failed call wrote its output", index, result);
      return result;
    }
    case kAdrArea: {
      // Exactly the room the library says it needs, where it has an image.
      const std::size_t room =
          HasFlag(quillon::kStateImageLoaded) ? static_cast<std::size_t>(quillon::RangeListingSize(State())) : 1;
      auto text = std::make_unique<char[]>(room);
      text[0] = '#';
      const int result = KVBOOT_AdrArea(c.null ? nullptr : text.get());
      if (result == 0 && std::memchr(text.get(), '\0', room) == nullptr) Fail("an unterminated listing", index, result);
      if (result != 0 && text[0] != '#') Fail("a refused listing wrote its output", index, result);
      return result;
    }
    case kBufLenAdr: {
      auto size = std::make_unique<int>(-1);
      const int result = KVBOOT_BufLenAdr(c.null ? nullptr : size.get());
      if (result == 0 && *size <= 0) Fail("no room for the listing", index, result);
      if (result != 0 && *size != -1) Fail("a failed call wrote its output", index, result);
      return result;
    }
    case kBlkBel: {
      auto mask = std::make_unique<short>(0x5A5A);
      const int result = KVBOOT_BlkBel(c.null ? nullptr : mask.get());
      if (result == 0 && static_cast<std::uint16_t>(*mask) != s.blockMask) Fail("a wrong block mask", index, result);
      if (result != 0 && *mask != 0x5A5A) Fail("a failed call wrote its output", index, result);
      return result;
    }
    case kErase: return KVBOOT_Erase();
    case kProgram: return KVBOOT_Program();
    case kRead: return KVBOOT_Read();
    case kVerify: return KVBOOT_Verify();
    case kErPrVer: return KVBOOT_ErPrVer();
    default: return 0;
  }
}

// The state word and the port agree with each other and with the lines.
void CheckConsistent(World& world, int index, int result) {
  const LibraryState& s = State();
  if ((s.stateFlags & ~kKnownBits) != 0) Fail("a bit outside the four of the state word", index, result);
  if ((s.portOpen != 0) != (s.port != quillon::kNoPort)) Fail("portOpen disagrees with the port", index, result);
  if (HasFlag(quillon::kStateBootOpen) && s.portOpen == 0) Fail("a boot connection without a port", index, result);
  if (world.device_line_.HostOpen() != (s.port == kDevicePort)) Fail("the device's line is open unheld", index, result);
  if (world.silent_line_.HostOpen() != (s.port == kSilentPort)) Fail("the silent line is open unheld", index, result);
  if (world.platform_.Lines().CallsOnClosedHandles() != 0) Fail("a call on a closed handle", index, result);
}

// Calls made and inputs run, for the figure printed at exit.
struct Tally {
  std::uint64_t calls = 0;
  std::uint64_t inputs = 0;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

Tally& TheTally() {
  static Tally tally;
  return tally;
}

void PrintTally() {
  const Tally& t = TheTally();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t.start).count();
  std::printf("exports fuzzer: %llu calls in %llu inputs in %.0f s: %.0f calls/s\n",
              static_cast<unsigned long long>(t.calls), static_cast<unsigned long long>(t.inputs), seconds,
              seconds > 0 ? static_cast<double>(t.calls) / seconds : 0.0);
}

// A copy of the device's flash as it was before a call; kept from input to
// input so that its room is not allocated anew.
class FlashCopy {
 public:
  void Take(const std::vector<std::uint8_t>& flash) {
    bytes_.resize(flash.size());
    std::memcpy(bytes_.data(), flash.data(), flash.size());
  }
  bool Same(const std::vector<std::uint8_t>& flash) const {
    return flash.size() == bytes_.size() && std::memcmp(flash.data(), bytes_.data(), flash.size()) == 0;
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

void RunInput(Input& in) {
  World world(in);
  const quillon::sim::ScopedPlatform use(world.platform_);
  Model model;
  static FlashCopy flash;
  flash.Take(world.device_->Flash().Bytes());
  devsim::ParameterBlock parameters = world.device_->Parameters();

  for (std::size_t index = 0; index < kMaxCalls && !in.Done(); ++index) {
    const auto op = static_cast<Op>(in.Byte() % kOps);
    const int i = static_cast<int>(index);
    if (op >= kExports) {
      switch (op) {
        case kPowerCycle: world.device_->PowerCycle(); break;
        case kEnterBootLoader: world.device_->EnterBootLoader(); break;
        case kTimePasses: world.platform_.Clock().AdvanceBy(std::uint64_t{in.Byte()} * 10'000); break;
        default: world.platform_.RequestStop(!world.platform_.StopRequested()); break;
      }
      continue;
    }
    const Call call = Draw(in, world, op);
    ++TheTally().calls;

    const int refusal = ExpectedRefusal(call);
    const Snapshot before = Snapshot::Take();
    const bool bootBefore = HasFlag(quillon::kStateBootOpen);
    const bool idPassedBefore = model.idPassedOnThisConnection;
    const std::size_t deviceEvents = world.device_line_.Log().size();
    const std::size_t silentEvents = world.silent_line_.Log().size();
    const std::uint64_t received = world.received_.count;
    const std::uint64_t nowUs = world.platform_.Clock().NowUs();
    const int opens = world.platform_.Lines().OpenCalls();

    const int result = Perform(call, i, world);

    if (!IsPublicCode(result)) Fail("a status that is no public code", i, result);
    CheckConsistent(world, i, result);
    const LibraryState& s = State();
    if (refusal != 0) {
      if (result != refusal) Fail("a gate did not refuse as the header says", i, result);
      if (Snapshot::Take() != before) Fail("a refused call changed the state", i, result);
      if (world.device_line_.Log().size() != deviceEvents || world.silent_line_.Log().size() != silentEvents ||
          world.received_.count != received || world.platform_.Lines().OpenCalls() != opens) {
        Fail("a refused call used a port", i, result);
      }
      if (world.platform_.Clock().NowUs() != nowUs) Fail("a refused call waited", i, result);
    } else {
      // How the word moves with the outcome.
      const bool boot = HasFlag(quillon::kStateBootOpen);
      if (boot && !bootBefore && !(op == kBootInit && result == 0)) Fail("a connection opened by itself", i, result);
      if (!boot) model.idPassedOnThisConnection = false;
      switch (op) {
        case kBootInit:
          if (result == 0) {
            if (!boot || HasFlag(quillon::kStateIdOk) || HasFlag(quillon::kStateSyncFailed) || s.port != call.port) {
              Fail("a connection opened with a wrong state word", i, result);
            }
            model.idPassedOnThisConnection = false;
            if (call.baud > 0) model.fixedBaud = call.baud;
          } else if (boot) {
            Fail("a failed KVBOOT_Init left a connection", i, result);
          }
          break;
        case kInitFix:
          if (result == 0 && call.port != 0 && call.baud != 0) model.fixedBaud = call.baud;
          [[fallthrough]];
        case kInit:
          if ((result == 0) != (s.portOpen != 0)) Fail("a probe's outcome disagrees with the port", i, result);
          break;
        case kClose:
        case kReset:
          if (s.portOpen != 0 || boot) Fail("the port outlived its close", i, result);
          break;
        case kIdCheck:
          model.idPassedOnThisConnection = result == 0 && boot;
          if (HasFlag(quillon::kStateIdOk) != (result == 0)) Fail("the ID bit disagrees with the check", i, result);
          break;
        case kReadFile:
          model.imageLoaded = result == 0;
          break;
        default: break;
      }
    }
    if (s.fixedBaud != model.fixedBaud) Fail("the fixed rate changed without a connection made at it", i, result);
    if (HasFlag(quillon::kStateImageLoaded) != model.imageLoaded) Fail("the image bit moved", i, result);
    if (HasFlag(quillon::kStateBootOpen) && HasFlag(quillon::kStateIdOk) != model.idPassedOnThisConnection) {
      Fail("the ID bit disagrees with this connection's check", i, result);
    }

    // The device: flash only by erase or program after a passed ID check on
    // this connection; the parameter block only by a write that went out.
    if (!flash.Same(world.device_->Flash().Bytes())) {
      const bool flashCall = op == kErase || op == kProgram || op == kErPrVer;
      if (!flashCall || refusal != 0 || !bootBefore) Fail("the flash changed outside an erase or program", i, result);
      if (!idPassedBefore) Fail("the flash changed without a passed ID check", i, result);
      flash.Take(world.device_->Flash().Bytes());
    }
    if (world.device_->Parameters() != parameters) {
      if (op != kWritePara || refusal != 0) Fail("the parameter block changed", i, result);
      parameters = world.device_->Parameters();
    }
  }
  quillon::ClosePort(State(), true);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  unsetenv("QUILLON_ID_CODE");
  unsetenv("QUILLON_TRACE");
  WriteFiles();
  TheTally();
  std::atexit(PrintTally);
  std::atexit(RemoveFiles);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quillon::testing::ResetLibraryState();
  Input in(data, size);
  ++TheTally().inputs;
  RunInput(in);
  quillon::testing::ResetLibraryState();
  return 0;
}
