// Benchmark: a 64 KiB pass at 115200 baud on an M16C/62P (version, ID check,
// erase, program, verify, reset), for real through vintrax-devsim on a
// pseudo-terminal, against a floor computed from the boot protocol alone.
//   flash_pass_bench VINTRAX_DEVSIM [TRACE]
// (TRACE: a file for vintrax-devsim's byte trace of the real pass)
//   flash_pass_bench VINTRAX_DEVSIM --latency
// (the whole pass, synchronisation included, behind a USB serial adapter of
// 0, 4, 16 and 32 ms latency, as a ratio to the pass without latency; see
// LatencyFigures below)
//   flash_pass_bench VINTRAX_DEVSIM --run
// (the flash part of whole passes through the programming run, as vintrax
// drives them, against a device of 3 ms page programs and 30 ms block
// erases; see RunFigures below)
//
// What is timed: from KVBOOT_Vers to the end of KVBOOT_Reset. The
// synchronisation (KVBOOT_Init) is left out of the timed part and of the
// floor alike; the file load (KVBOOT_ReadFile) sends nothing and is done
// before the clock starts.
//
// The floor. It owes nothing to the library's code: it is the least time in
// which any host can make the exchanges the protocol prescribes for this
// image, against this device, at this line speed. With
//   w  = the wire time of one byte: 10 bits at the line speed,
//   d  = the device's answer delay (DeviceSettings::bootAnswerDelayUs),
//   E  = the busy time of an erase of a block of K KiB: eraseBaseUs + K x eraseUsPerKiB
//        (eraseBlockUs instead when it is set),
//   P  = the busy time of a page program (programPageUs),
//   R  = 3w + d, one status read (0x70 out, two bytes back) that finds the
//        device ready: the least a ready wait can cost,
// and a pause counted from the moment the host has handed its bytes to the
// port (so the wire time of what it has just written runs during the pause,
// and bytes the device sends meanwhile arrive during it too), the steps are:
//   version    R + w + d + Vw                      V = length of the version text
//   ID check   R + 3 x 10 ms + R + 10 ms          0xF5, address, ID field, each
//                                                 followed by 10 ms; the ready wait
//                                                 for the verdict; 0x75 and 10 ms
//   erase      10 ms                              clear status (0x50) and its pause
//              + per block: R + 10 ms + 3w + d + E
//                                                 ready wait; 0x20 and the page bytes,
//                                                 10 ms; 0xD0 (w); the status read
//                                                 that finds the erase over: its
//                                                 0x70 arrives as the erase ends,
//                                                 then d and two bytes
//   program    10 ms                              clear status
//              + per page: R + 10 ms              ready wait; 0x41 and the page
//                                                 bytes, 10 ms before the data
//                + max(30 ms + w, 257w, 256w + P) + d + 2w
//                                                 the data go out during the 30 ms
//                                                 before the ready wait; its 0x70
//                                                 goes after the pause, after the
//                                                 data and when the page is done
//                + 50 ms + R                      the pause before the read-back and
//                                                 the read-back's ready wait
//                + max(20 ms, 259w + d)           0xFF and the page bytes; the page
//                                                 comes back during the 20 ms pause
//                                                 and is read once it is all there
//   verify     per page: R + max(20 ms, 259w + d)
//   reset      R + 800 ms                         ready wait; 0x7F, the port closed
//                                                 and the 800 ms pause
// The answer-paced pass (--fast: QUILLON_PACING=fast) keeps every pause but
// the three that wait for an answer the next read waits for anyway, so its
// floor differs only in the page steps:
//   program    10 ms + per page: R + 10 ms + 256w   ready wait; 0x41 and the page
//                                                 bytes, 10 ms; the data on the wire
//                + max(w, P) + d + 2w             the status read that finds the page
//                                                 done: its 0x70 arrives as it ends
//                + R + 3w + d + 256w              the read-back's ready wait, 0xFF and
//                                                 the page bytes, and the page coming back
//   verify     per page: R + 3w + d + 256w
// and a page of the image that holds only 0xFF costs no program step at all
// (the answer-paced write leaves it out once its block is erased), but its
// verify read all the same.
// The blocks are those of the part in which the image has data, the pages
// those the image touches; the part's block layout and the device's times
// come from the simulated device (devsim), never from the library.
//
// The same pass also runs on the library's virtual clock against the same
// device model; real / virtual shows what the operating system's scheduling
// adds (timer wake-ups, the pty), apart from what the library adds over the
// floor.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "Quillon.h"
#include "devsim_process.h"
#include "inprocess_device.h"
#include "library_access.h"
#include "processors.h"
#include "programming_run.h"
#include "virtual_platform.h"

namespace {

constexpr int kProcessor = 3;               // M16C/62P
constexpr int kBaud = 115200;               // what KVBOOT_Init(port, 0, ...) ends at
constexpr std::uint32_t kFirst = 0x0F0000;  // 64 KiB up to the top of the flash: blocks 0 to 5
constexpr std::uint32_t kLength = 64 * 1024;
constexpr std::uint32_t kPageSize = 256;

std::string Hex2(unsigned value) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", value & 0xFF);
  return text;
}

// A firmware file of `length` bytes from `first` on (64 KiB from kFirst
// unless told) in S2 records of 32 bytes; with `blankOddPages` every second
// page holds only 0xFF, as a padded binary has it.
void WriteFirmware(const std::string& path, std::uint32_t first = kFirst, std::uint32_t length = kLength,
                   bool blankOddPages = false) {
  std::ofstream out(path, std::ios::binary);
  out << "S00600004844521B\n";
  for (std::uint32_t offset = 0; offset < length; offset += 32) {
    const std::uint32_t address = first + offset;
    const bool blank = blankOddPages && (offset / kPageSize) % 2 == 1;
    unsigned sum = 36 + ((address >> 16) & 0xFF) + ((address >> 8) & 0xFF) + (address & 0xFF);
    std::string line = "S224" + Hex2(address >> 16) + Hex2(address >> 8) + Hex2(address);
    for (std::uint32_t i = 0; i < 32; ++i) {
      const unsigned byte = blank ? 0xFF : ((offset + i) * 131 + 7) & 0xFF;
      sum += byte;
      line += Hex2(byte);
    }
    out << line << Hex2(~sum) << "\n";
  }
  out << "S804000000FB\n";
}

// --- the floor ------------------------------------------------------------------

struct Floor {
  double versionUs = 0, idCheckUs = 0, eraseUs = 0, programUs = 0, verifyUs = 0, resetUs = 0;
  double TotalUs() const { return versionUs + idCheckUs + eraseUs + programUs + verifyUs + resetUs; }
  // From the first erase to the last verify read.
  double FlashUs() const { return eraseUs + programUs + verifyUs; }
};

// The formula of the header comment, for the range [first, first + length)
// on `part` against a device with `settings`, at `baud`; `blankPages` of its
// pages hold only 0xFF.
Floor ProtocolFloor(const devsim::Processor& part, const devsim::DeviceSettings& settings, std::uint32_t first,
                    std::uint32_t length, int baud, bool fast = false, std::uint32_t blankPages = 0) {
  const double ms = 1000.0;
  const double w = 10.0 * 1e6 / baud;
  const double d = static_cast<double>(settings.bootAnswerDelayUs);
  const double program = static_cast<double>(settings.programPageUs);
  const double r = 3 * w + d;
  const double pageRead = std::max(20 * ms, 259 * w + d);
  const std::uint32_t last = first + length - 1;
  const double pages = static_cast<double>(last / kPageSize - first / kPageSize + 1);

  Floor floor;
  floor.versionUs = r + w + d + static_cast<double>(settings.versionText.size()) * w;
  floor.idCheckUs = r + 3 * 10 * ms + r + 10 * ms;
  floor.eraseUs = 10 * ms;
  for (int block = 0; block < static_cast<int>(part.blocks.size()); ++block) {
    const std::uint32_t start = part.blocks[static_cast<std::size_t>(block)];
    const std::uint32_t end = start + part.BlockSize(block) - 1;
    if (end < first || start > last) continue;
    const double kib = part.BlockSize(block) / 1024.0;
    const double erase = settings.eraseBlockUs != 0
                             ? static_cast<double>(settings.eraseBlockUs)
                             : static_cast<double>(settings.eraseBaseUs) + kib * static_cast<double>(settings.eraseUsPerKiB);
    floor.eraseUs += r + 10 * ms + 3 * w + d + erase;
  }
  const double perPage = r + 10 * ms + std::max({30 * ms + w, 257 * w, 256 * w + program}) + d + 2 * w + 50 * ms + r +
                         pageRead;
  floor.programUs = 10 * ms + pages * perPage;
  floor.verifyUs = pages * (r + pageRead);
  if (fast) {
    const double fastRead = 3 * w + d + 256 * w;
    const double written = pages - blankPages;
    floor.programUs = 10 * ms + written * (r + 10 * ms + 256 * w + std::max(w, program) + d + 2 * w + r + fastRead);
    floor.verifyUs = pages * (r + fastRead);
  }
  floor.resetUs = r + 800 * ms;
  return floor;
}

// --- the passes -------------------------------------------------------------------

bool Prepare(int port, const std::string& firmware) {
  return KVBOOT_Init(port, 0, kProcessor) == 0 && KVBOOT_ReadFile(firmware.c_str(), 0) == 0;
}

bool TimedPass() {
  char version[16];
  return KVBOOT_Vers(version) == 0 && KVBOOT_IDcheck() == 0 && KVBOOT_Erase() == 0 && KVBOOT_Program() == 0 &&
         KVBOOT_Verify() == 0 && KVBOOT_Reset() == 0;
}

double CpuSeconds(const rusage& usage) {
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::string Ms(double us) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", us / 1000.0);
  return text;
}

// The arguments that give vintrax-devsim the timing of `settings`, and `extra`.
std::vector<std::string> DevsimArgs(const devsim::DeviceSettings& settings, std::vector<std::string> extra) {
  std::vector<std::string> args = {"--start-in-boot",
                                   "--processor",
                                   "3",
                                   "--erase-base-ms",
                                   Ms(static_cast<double>(settings.eraseBaseUs)),
                                   "--erase-per-kib-ms",
                                   Ms(static_cast<double>(settings.eraseUsPerKiB)),
                                   "--erase-block-ms",
                                   Ms(static_cast<double>(settings.eraseBlockUs)),
                                   "--program-page-ms",
                                   Ms(static_cast<double>(settings.programPageUs)),
                                   "--boot-delay-ms",
                                   Ms(static_cast<double>(settings.bootAnswerDelayUs)),
                                   "--version-text",
                                   settings.versionText};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// The whole pass with its synchronisation: Init, then the timed pass.
bool WholePass(int port, const std::string& firmware) { return Prepare(port, firmware) && TimedPass(); }

void FreshLibrary() { quillon::testing::ResetLibraryState(); }

// Pass times behind an adapter's latency. The figure is the ratio of each
// pass to the one without latency, on the virtual clock (the device model
// alone) and for real through vintrax-devsim on a pty (with the scheduling
// of both processes); what the latency costs comes from the answers that
// the protocol waits for, each later by up to the latency.
int LatencyFigures(const char* devsimProgram, const std::string& dir, const std::string& firmware) {
  const int latencies[] = {0, 4, 16, 32};
  std::printf("a whole pass (synchronisation, version, ID check, erase, program, verify, reset) of %u bytes,\n"
              "behind a USB serial adapter that holds the device's bytes up to its latency:\n",
              kLength);
  std::printf("latency   virtual clock     ratio    real time (pty)     ratio\n");
  double virtualBase = 0, realBase = 0;
  for (const int latency : latencies) {
    devsim::DeviceSettings settings;
    settings.processorCode = kProcessor;
    settings.startInBootLoader = true;
    settings.hostLatencyUs = static_cast<std::uint64_t>(latency) * 1000;
    double virtualMs = 0;
    {
      FreshLibrary();
      quillon::sim::VirtualPlatform platform;
      auto& line = platform.Lines().AddLine(4);
      devsim::InProcessDevice device(line, settings);
      quillon::sim::ScopedPlatform use(platform);
      const std::uint64_t start = platform.Clock().NowUs();
      if (!WholePass(4, firmware)) {
        std::fprintf(stderr, "the pass on the virtual clock failed at %d ms\n", latency);
        return 1;
      }
      virtualMs = (platform.Clock().NowUs() - start) / 1000.0;
    }
    FreshLibrary();
    devsim::testing::DevsimProcess devsim(devsimProgram, dir + "/com5");
    if (!devsim.Start(DevsimArgs(settings, {"--latency-ms", std::to_string(latency)}))) return 1;
    setenv("QUILLON_COM5", devsim.Link().c_str(), 1);
    const auto start = std::chrono::steady_clock::now();
    const bool ok = WholePass(5, firmware);
    const double realMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    devsim.Stop();
    FreshLibrary();
    if (!ok) {
      std::fprintf(stderr, "the real pass failed at %d ms\n", latency);
      return 1;
    }
    if (latency == 0) {
      virtualBase = virtualMs;
      realBase = realMs;
    }
    std::printf("%4d ms  %12.1f ms  %8.4f  %12.1f ms  %8.4f\n", latency, virtualMs, virtualMs / virtualBase, realMs,
                realMs / realBase);
  }
  return 0;
}

// --- whole passes through the programming run ---------------------------------------

// The run's owner for a benchmark: nothing shown, nothing answered.
class SilentOwner final : public vintrax::RunOwner {
 public:
  void ClearLog() override {}
  void AppendLog(const std::string&) override {}
  void SetProgress(int) override {}
  void Refresh() override {}
  void ShowMessage(const std::string&, const std::string&, vintrax::MessageIcon) override {}
  void BringToFront() override {}
  void RunFinished() override {}
};

// The library's exports, with the times at which KVBOOT_Erase,
// KVBOOT_Program and KVBOOT_Verify began and ended: from the start of the
// erase to the end of the verify is the flash part of a pass.
class FlashPartClock final : public vintrax::RunLibrary {
 public:
  int InitFix(int* foundPort, int portNumber, int baud) override { return inner_.InitFix(foundPort, portNumber, baud); }
  int Jump() override { return inner_.Jump(); }
  int Close() override { return inner_.Close(); }
  int Init(int portNumber, int baud, int processorCode) override { return inner_.Init(portNumber, baud, processorCode); }
  int Vers(char* text) override { return inner_.Vers(text); }
  int IdCheck() override { return inner_.IdCheck(); }
  int ReadFile(const char* path, int format) override { return inner_.ReadFile(path, format); }
  int ProgLength(int* length) override { return inner_.ProgLength(length); }
  int Erase() override { return Timed(0, [this] { return inner_.Erase(); }); }
  int Program() override { return Timed(1, [this] { return inner_.Program(); }); }
  int Verify() override { return Timed(2, [this] { return inner_.Verify(); }); }
  int Reset() override { return inner_.Reset(); }
  double FlashMs() const { return Ms(start_[0], end_[2]); }
  // The erase, the write and the verify call, and the time between the
  // write's end and the verify's start (where the step monitor's seconds go).
  double EraseMs() const { return Ms(start_[0], end_[0]); }
  double ProgramMs() const { return Ms(start_[1], end_[1]); }
  double VerifyMs() const { return Ms(start_[2], end_[2]); }
  double BetweenMs() const { return FlashMs() - EraseMs() - ProgramMs() - VerifyMs(); }

 private:
  using Time = std::chrono::steady_clock::time_point;
  static double Ms(Time from, Time to) { return std::chrono::duration<double, std::milli>(to - from).count(); }
  template <class Call>
  int Timed(int step, Call call) {
    start_[step] = std::chrono::steady_clock::now();
    const int status = call();
    end_[step] = std::chrono::steady_clock::now();
    return status;
  }
  vintrax::RunLibrary& inner_ = vintrax::ExportedLibrary();
  Time start_[3], end_[3];
};

// The parts of a pass's flash part, in milliseconds.
struct FlashPart {
  double totalMs = -1, eraseMs = 0, programMs = 0, verifyMs = 0, betweenMs = 0;
};

// How a pass through the run is paced: the library's pages, and the step
// monitor's seconds.
struct RunPacings {
  const char* name;
  bool fastPages;              // QUILLON_PACING=fast
  vintrax::RunPacing monitor;  // the step monitor
};

// The flash part of a whole pass of `firmware` through the programming run
// (Boot Mode, automatic baud) against vintrax-devsim with `settings`, for
// real; a total of -1 when the pass fails.
FlashPart RunFlashPart(const char* devsimProgram, const std::string& link, const devsim::DeviceSettings& settings,
                      const std::string& firmware, const RunPacings& pacing) {
  devsim::testing::DevsimProcess devsim(devsimProgram, link);
  if (!devsim.Start(DevsimArgs(settings, {}))) return {};
  setenv("QUILLON_COM7", devsim.Link().c_str(), 1);
  if (pacing.fastPages) setenv("QUILLON_PACING", "fast", 1);
  vintrax::RunRequest request;
  request.firmwarePath = firmware;
  request.portNumber = 7;
  request.processorCode = kProcessor;
  request.baudRate = 0;
  request.bootMode = true;
  request.pacing = pacing.monitor;
  SilentOwner owner;
  FlashPartClock library;
  const int result = vintrax::ProgrammingRun(request, owner, library, vintrax::SystemStepClock());
  unsetenv("QUILLON_PACING");
  devsim.Stop();
  FreshLibrary();
  if (result != 0) return {};
  return {library.FlashMs(), library.EraseMs(), library.ProgramMs(), library.VerifyMs(), library.BetweenMs()};
}

// The flash part of whole passes through the programming run, as vintrax
// drives them, for real through vintrax-devsim, against a device of 3 ms
// page programs and 30 ms block erases, each against the floor of its
// pacing (the header's formula, the erase, program and verify steps alone):
//   - 64 pages (16 KiB, one block) prescribed, answer-paced with the step
//     monitor's second after the write (the pass's only idle time up to the
//     last verify read), and answer-paced as --fast runs it;
//   - 256 pages (64 KiB, six blocks) answer-paced, every page with data, and
//     the same image with every second page blank (only 0xFF).
int RunFigures(const char* devsimProgram, const std::string& dir) {
  devsim::DeviceSettings settings;
  settings.processorCode = kProcessor;
  settings.startInBootLoader = true;
  settings.programPageUs = 3'000;
  settings.eraseBlockUs = 30'000;
  const devsim::Processor& part = *devsim::FindProcessor(kProcessor);
  const std::uint32_t smallLength = 64 * kPageSize;
  const std::string small = dir + "/small.mot", full = dir + "/full.mot", halfBlank = dir + "/half-blank.mot";
  WriteFirmware(small, kFirst, smallLength);
  WriteFirmware(full, kFirst, kLength);
  WriteFirmware(halfBlank, kFirst, kLength, true);

  const RunPacings prescribed{"prescribed", false, vintrax::RunPacing::Prescribed};
  const RunPacings withIdle{"answer-paced pages, the step monitor's seconds", true, vintrax::RunPacing::Prescribed};
  const RunPacings fast{"--fast", true, vintrax::RunPacing::Fast};
  struct Pass {
    const char* image;
    const std::string& file;
    std::uint32_t length;
    std::uint32_t blankPages;
    const RunPacings& pacing;
    FlashPart measured;
    Floor floor;
  };
  Pass passes[] = {
      {"64 pages", small, smallLength, 0, prescribed, {}, {}},
      {"64 pages", small, smallLength, 0, withIdle, {}, {}},
      {"64 pages", small, smallLength, 0, fast, {}, {}},
      {"256 pages", full, kLength, 0, fast, {}, {}},
      {"256 pages, half blank", halfBlank, kLength, kLength / kPageSize / 2, fast, {}, {}},
  };
  int n = 0;
  for (Pass& pass : passes) {
    pass.measured = RunFlashPart(devsimProgram, dir + "/run" + std::to_string(n++), settings, pass.file, pass.pacing);
    if (pass.measured.totalMs < 0) {
      std::fprintf(stderr, "the pass of %s (%s) failed\n", pass.image, pass.pacing.name);
      return 1;
    }
    const bool fastPages = pass.pacing.fastPages;
    pass.floor = ProtocolFloor(part, settings, kFirst, pass.length, kBaud, fastPages, fastPages ? pass.blankPages : 0);
  }
  std::printf("the flash part of a pass (first erase to last verify read) through the programming run, for real\n"
              "through vintrax-devsim at %d baud, 3 ms page programs, 30 ms block erases:\n", kBaud);
  std::printf("%-22s %-46s %9s %9s %7s   %s\n", "image", "pacing", "floor", "measured", "x floor",
              "erase / write / between / verify, measured (floor)");
  for (const Pass& pass : passes) {
    const FlashPart& m = pass.measured;
    const Floor& f = pass.floor;
    const double floorMs = f.FlashUs() / 1000;
    std::printf("%-22s %-46s %6.0f ms %6.0f ms %7.3f   %.0f (%.0f) / %.0f (%.0f) / %.0f (0) / %.0f (%.0f) ms\n",
                pass.image, pass.pacing.name, floorMs, m.totalMs, m.totalMs / floorMs, m.eraseMs, f.eraseUs / 1000,
                m.programMs, f.programUs / 1000, m.betweenMs, m.verifyMs, f.verifyUs / 1000);
  }
  const auto ratio = [&](int i) { return passes[i].measured.totalMs / (passes[i].floor.FlashUs() / 1000); };
  std::printf("--fast against its floor: %.3f (goal: at most 1.15); with the step monitor's seconds: %.3f\n",
              ratio(2), passes[1].measured.totalMs / (passes[2].floor.FlashUs() / 1000));
  std::printf("--fast quicker than the prescribed pass: %.3f x (goal: at least 1.8)\n",
              passes[0].measured.totalMs / passes[2].measured.totalMs);
  std::printf("half blank against every page with data: %.3f (goal: at most 0.65; the floors' %.3f)\n",
              passes[4].measured.totalMs / passes[3].measured.totalMs,
              passes[4].floor.FlashUs() / passes[3].floor.FlashUs());
  return 0;
}

// The timed pass on the virtual clock; -1 when it fails.
double VirtualPassMs(const devsim::DeviceSettings& settings, const std::string& firmware) {
  double ms = -1;
  {
    quillon::sim::VirtualPlatform platform;
    auto& line = platform.Lines().AddLine(4);
    devsim::InProcessDevice device(line, settings);
    quillon::sim::ScopedPlatform use(platform);
    if (Prepare(4, firmware)) {
      const std::uint64_t start = platform.Clock().NowUs();
      if (TimedPass()) ms = (platform.Clock().NowUs() - start) / 1000.0;
    }
  }
  FreshLibrary();
  return ms;
}

// The timed pass for real through vintrax-devsim; -1 when it fails.
double RealPassMs(const char* devsimProgram, const std::string& link, const devsim::DeviceSettings& settings,
                  const std::string& firmware) {
  devsim::testing::DevsimProcess devsim(devsimProgram, link);
  if (!devsim.Start(DevsimArgs(settings, {}))) return -1;
  setenv("QUILLON_COM4", link.c_str(), 1);
  double ms = -1;
  if (Prepare(4, firmware)) {
    const auto start = std::chrono::steady_clock::now();
    if (TimedPass()) ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  devsim.Stop();
  FreshLibrary();
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s VINTRAX_DEVSIM [TRACE | --latency | --run]\n", argv[0]);
    return 2;
  }
  unsetenv("QUILLON_ID_CODE");  // the blank device's code
  char folder[] = "/tmp/quillon-flash-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  const std::string dir = folder, firmware = dir + "/firmware.mot", link = dir + "/com4";
  WriteFirmware(firmware);
  if (argc > 2 && std::string(argv[2]) == "--latency") {
    const int result = LatencyFigures(argv[1], dir, firmware);
    std::system(("rm -rf " + dir).c_str());
    return result;
  }
  if (argc > 2 && std::string(argv[2]) == "--run") {
    const int result = RunFigures(argv[1], dir);
    std::system(("rm -rf " + dir).c_str());
    return result;
  }

  devsim::DeviceSettings settings;
  settings.processorCode = kProcessor;
  settings.startInBootLoader = true;
  const Floor floor = ProtocolFloor(*devsim::FindProcessor(kProcessor), settings, kFirst, kLength, kBaud);

  // The library's pass on the virtual clock.
  const double virtualMs = VirtualPassMs(settings, firmware);
  if (virtualMs < 0) return 1;

  // The same pass for real, against a device with the same settings.
  std::vector<std::string> extra;
  if (argc > 2) extra = {"--trace", argv[2]};
  devsim::testing::DevsimProcess devsim(argv[1], link);
  if (!devsim.Start(DevsimArgs(settings, extra))) return 1;
  setenv("QUILLON_COM4", link.c_str(), 1);
  if (!Prepare(4, firmware)) {
    std::fprintf(stderr, "the boot connection failed\n");
    return 1;
  }
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  const auto start = std::chrono::steady_clock::now();
  const bool ok = TimedPass();
  const double wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  getrusage(RUSAGE_SELF, &after);
  rusage devsimUsage{};
  devsim.Stop(&devsimUsage);
  FreshLibrary();
  // The answer-paced pass, on the virtual clock and for real; its floor.
  setenv("QUILLON_PACING", "fast", 1);
  const double fastVirtualMs = ok ? VirtualPassMs(settings, firmware) : -1;
  const double fastRealMs = ok ? RealPassMs(argv[1], dir + "/com6", settings, firmware) : -1;
  unsetenv("QUILLON_PACING");
  const Floor fastFloor = ProtocolFloor(*devsim::FindProcessor(kProcessor), settings, kFirst, kLength, kBaud, true);
  std::string cleanup = "rm -rf " + dir;
  std::system(cleanup.c_str());
  if (!ok || fastVirtualMs < 0 || fastRealMs < 0) {
    std::fprintf(stderr, "the pass failed\n");
    return 1;
  }

  const double floorMs = floor.TotalUs() / 1000.0;
  const double cpuMs = (CpuSeconds(after) - CpuSeconds(before)) * 1000;
  const double userMs = (after.ru_utime.tv_sec - before.ru_utime.tv_sec) * 1000.0 +
                        (after.ru_utime.tv_usec - before.ru_utime.tv_usec) / 1000.0;
  std::printf("version, ID check, erase, program, verify and reset of %u bytes at %d baud (synchronisation excluded)\n",
              kLength, kBaud);
  std::printf("protocol floor:                    %10.1f ms  (version %.1f, ID check %.1f, erase %.1f, program %.1f,\n"
              "                                                 verify %.1f, reset %.1f)\n",
              floorMs, floor.versionUs / 1000, floor.idCheckUs / 1000, floor.eraseUs / 1000, floor.programUs / 1000,
              floor.verifyUs / 1000, floor.resetUs / 1000);
  std::printf("library on the virtual clock:      %10.1f ms  = %.4f x the floor\n", virtualMs, virtualMs / floorMs);
  std::printf("real time through vintrax-devsim:  %10.1f ms  = %.4f x the floor (goal: at most 1.05)\n", wallMs,
              wallMs / floorMs);
  std::printf("scheduling overhead, real / virtual clock: %.4f (a virtual write returns when all but the UART's\n"
              "  16 bytes are on the wire, a pty write at once: the virtual pass pays the data's wire time\n"
              "  before the 30 ms pause of each page, the real one during it)\n",
              wallMs / virtualMs);
  std::printf("library CPU time: %.1f ms (%.1f ms user) = %.2f%% of the wall time (goal: under 5%%)\n", cpuMs, userMs,
              cpuMs / wallMs * 100);
  std::printf("vintrax-devsim CPU time over its whole run: %.1f ms\n", CpuSeconds(devsimUsage) * 1000);
  const double fastFloorMs = fastFloor.TotalUs() / 1000.0;
  std::printf("\nanswer-paced (--fast), the same image against the same device:\n");
  std::printf("protocol floor:                    %10.1f ms  (program %.1f, verify %.1f; the rest as above)\n",
              fastFloorMs, fastFloor.programUs / 1000, fastFloor.verifyUs / 1000);
  std::printf("library on the virtual clock:      %10.1f ms  = %.4f x its floor\n", fastVirtualMs,
              fastVirtualMs / fastFloorMs);
  std::printf("real time through vintrax-devsim:  %10.1f ms  = %.4f x its floor (goal: at most 1.15)\n", fastRealMs,
              fastRealMs / fastFloorMs);
  std::printf("speed-up over the prescribed pass: %.3f x real, %.3f x virtual (goal: at least 1.8)\n",
              wallMs / fastRealMs, virtualMs / fastVirtualMs);
  return 0;
}
