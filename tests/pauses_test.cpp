// Every prescribed pause of the boot protocol, pinned on the virtual clock.
// A device that answers at once would take a command without its pause just
// as well; real boot loaders do not, so leaving one out or shortening it
// must show here. The answer-paced pacing (QUILLON_PACING=fast) keeps every
// pause but the three that only wait for an answer the next read waits for.
//
// A pause is measured as the idle time of the host between two of its calls
// on the port: from the end of one call (a write returning, a read
// returning) to the start of the next (a purge, a write, a read, a close).
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Quillon.h"
#include "boot_protocol.h"
#include "support/device_fixture.h"
#include "support/firmware_text.h"
#include "support/temp_path.h"

namespace quillon::testing {
namespace {

using Kind = sim::LineEvent::Kind;

// One call of the host on the port, with the idle time before it.
struct HostCall {
  Kind kind;
  std::vector<std::uint8_t> bytes;
  std::uint64_t idleBeforeUs;
  std::uint64_t doneUs;
};

// Where a pause lies: the index of the call it comes before (or the end of
// the pass), found in the calls of one whole pass.
using Locate = std::function<std::optional<std::size_t>(const std::vector<HostCall>&)>;

bool IsWrite(const HostCall& call, std::vector<std::uint8_t> prefix) {
  return call.kind == Kind::HostWrite && call.bytes.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), call.bytes.begin());
}

// The first call at or after `from` that `match` accepts.
std::optional<std::size_t> Find(const std::vector<HostCall>& calls, std::size_t from,
                                const std::function<bool(const HostCall&)>& match) {
  for (std::size_t i = from; i < calls.size(); ++i) {
    if (match(calls[i])) return i;
  }
  return std::nullopt;
}

// The call right after the first write that starts with `prefix`.
Locate After(std::vector<std::uint8_t> prefix, std::size_t skip = 0) {
  return [prefix, skip](const std::vector<HostCall>& calls) -> std::optional<std::size_t> {
    std::size_t from = 0;
    for (std::size_t n = 0;; ++n) {
      const auto write = Find(calls, from, [&](const HostCall& c) { return IsWrite(c, prefix); });
      if (!write) return std::nullopt;
      if (n == skip) return *write + 1;
      from = *write + 1;
    }
  };
}

// The first call after a page's 256 data bytes that matches, counting calls
// that match from `nth` on.
Locate AfterPageData(const std::function<bool(const HostCall&)>& match, std::size_t nth = 0) {
  return [match, nth](const std::vector<HostCall>& calls) -> std::optional<std::size_t> {
    auto at = Find(calls, 0, [](const HostCall& c) { return c.kind == Kind::HostWrite && c.bytes.size() == 256; });
    for (std::size_t n = 0; at && n <= nth; ++n) at = Find(calls, *at + 1, match);
    return at;
  };
}

bool IsPurge(const HostCall& c) { return c.kind == Kind::Purge; }
bool IsPageRead(const HostCall& c) { return c.kind == Kind::HostRead && c.bytes.size() == 256; }

struct PauseCase {
  std::string name;
  Locate locate;
  std::uint32_t pauseMs;
};

void PrintTo(const PauseCase& c, std::ostream* os) { *os << c.name; }

class Pauses : public DeviceTest, public ::testing::WithParamInterface<PauseCase> {
 protected:
  // One whole pass on an M16C/62P: connection, version, ID check, a file of
  // one page in one block, erase, program, verify, reset.
  void RunPass(bool fast = false) {
    if (fast) setenv("QUILLON_PACING", "fast", 1);
    MakeDevice({});
    Device().EnterBootLoader();
    const int init = KVBOOT_Init(kDevicePort, 0, 3);
    unsetenv("QUILLON_PACING");
    ASSERT_EQ(init, 0);
    char version[16];
    ASSERT_EQ(KVBOOT_Vers(version), 0);
    ASSERT_EQ(KVBOOT_IDcheck(), 0);
    const std::string path = UniqueTempPath("quillon_pauses") + ".mot";
    std::ofstream(path, std::ios::binary) << kS0 << S2(0x0FF000, Bytes(64)) << kS8;
    ASSERT_EQ(KVBOOT_ReadFile(path.c_str(), 0), 0);
    ASSERT_EQ(KVBOOT_Erase(), 0);
    ASSERT_EQ(KVBOOT_Program(), 0);
    ASSERT_EQ(KVBOOT_Verify(), 0);
    ASSERT_EQ(KVBOOT_Reset(), 0);
    endUs_ = platform_.Clock().NowUs();
  }

  std::vector<HostCall> Calls() const {
    std::vector<HostCall> calls;
    std::uint64_t idleSince = 0;
    for (const sim::LineEvent& event : line_.Log()) {
      if (event.kind == Kind::PeerSend) continue;
      calls.push_back({event.kind, event.bytes, event.atUs - idleSince, event.doneUs});
      idleSince = event.doneUs;
    }
    // The end of the pass, after the last call.
    calls.push_back({Kind::Close, {}, endUs_ - idleSince, endUs_});
    return calls;
  }

  // Runs a pass and checks the pause of the case: at least its length, and
  // less than a millisecond more (0: the next call follows at once).
  void CheckPause(bool fast) {
    RunPass(fast);
    if (HasFailure()) return;
    const std::vector<HostCall> calls = Calls();
    const std::optional<std::size_t> at = GetParam().locate(calls);
    ASSERT_TRUE(at.has_value()) << "the place of the pause was not found in the pass";
    const std::uint64_t idleUs = calls[*at].idleBeforeUs;
    const std::uint64_t pauseUs = std::uint64_t{GetParam().pauseMs} * 1000;
    EXPECT_GE(idleUs, pauseUs);
    EXPECT_LT(idleUs, pauseUs + 1000) << "the pause is where it belongs, not a wait that happens to cover it";
  }

  std::uint64_t endUs_ = 0;
};

TEST_P(Pauses, EachPrescribedPauseIsKept) { CheckPause(false); }

INSTANTIATE_TEST_SUITE_P(
    BootProtocol, Pauses,
    ::testing::Values(
        // The synchronisation: after each byte, after the speed command at the
        // speed of the attempts and at the target speed.
        PauseCase{"AfterTheFirstSynchronisationByte", After({kSyncByte}), 10},
        PauseCase{"AfterALaterSynchronisationByte", After({0x00}, 1), 10},
        PauseCase{"AfterTheSpeedCommand", After({0xB3}), 100},
        PauseCase{"AfterTheSpeedCommandAtTheTargetSpeed", After({0xB3}, 1), 10},
        // The ID check: after each of its three writes, and after 0x75.
        PauseCase{"AfterTheIdCheckCommand", After({kCmdIdCheck}), 10},
        PauseCase{"AfterTheIdAddress", After({0xDF, 0xFF, 0x0F}), 10},
        PauseCase{"AfterTheIdCode", After({7, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), 10},
        PauseCase{"AfterIdPassed", After({kCmdIdPassed}), 10},
        // Clearing the status, before the erase and before programming.
        PauseCase{"AfterClearStatusBeforeTheErase", After({kCmdClearStatus}), 10},
        PauseCase{"AfterClearStatusBeforeProgramming", After({kCmdClearStatus}, 1), 10},
        // The erase confirmation.
        PauseCase{"BeforeTheEraseConfirmation", After({kCmdBlockErase, 0xF0, 0x0F}), 10},
        // A page: before its data, before the ready wait, before the read-back,
        // and between the read command and its data.
        PauseCase{"BeforeThePageData", After({kCmdPageProgram, 0xF0, 0x0F}), 10},
        PauseCase{"BeforeTheReadyWaitAfterAPage", AfterPageData(IsPurge, 0), 30},
        PauseCase{"BeforeTheReadBackOfAPage", AfterPageData(IsPurge, 1), 50},
        PauseCase{"BeforeTheReadBackData", AfterPageData(IsPageRead, 0), 20},
        // Verifying: between the page read command and its data.
        PauseCase{"BeforeTheVerifiedPageData", AfterPageData(IsPageRead, 1), 20},
        // The reset: after the port has been closed.
        PauseCase{"AfterTheReset",
                  [](const std::vector<HostCall>& calls) -> std::optional<std::size_t> { return calls.size() - 1; },
                  800}),
    [](const ::testing::TestParamInfo<PauseCase>& info) { return info.param.name; });

// --- the answer-paced pacing ---------------------------------------------------------------

// A pause of `pauseMs`, or none at all (0): the next call follows at once.
class FastPauses : public Pauses {};

TEST_P(FastPauses, KeepsThePausesOfTheCommandsAndDropsThoseThatWaitForAnAnswer) { CheckPause(true); }

INSTANTIATE_TEST_SUITE_P(
    AnswerPaced, FastPauses,
    ::testing::Values(
        PauseCase{"AfterTheFirstSynchronisationByte", After({kSyncByte}), 10},
        PauseCase{"AfterTheSpeedCommand", After({0xB3}), 100},
        PauseCase{"AfterTheSpeedCommandAtTheTargetSpeed", After({0xB3}, 1), 10},
        PauseCase{"AfterTheIdCheckCommand", After({kCmdIdCheck}), 10},
        PauseCase{"AfterIdPassed", After({kCmdIdPassed}), 10},
        PauseCase{"AfterClearStatusBeforeTheErase", After({kCmdClearStatus}), 10},
        PauseCase{"AfterClearStatusBeforeProgramming", After({kCmdClearStatus}, 1), 10},
        PauseCase{"BeforeTheEraseConfirmation", After({kCmdBlockErase, 0xF0, 0x0F}), 10},
        PauseCase{"BeforeThePageData", After({kCmdPageProgram, 0xF0, 0x0F}), 10},
        PauseCase{"NoneBeforeTheReadyWaitAfterAPage", AfterPageData(IsPurge, 0), 0},
        PauseCase{"NoneBeforeTheReadBackOfAPage",
                  [](const std::vector<HostCall>& calls) -> std::optional<std::size_t> {
                    // The purge before the read-back's own ready wait: after
                    // the program's ready wait has found the device ready.
                    return AfterPageData([](const HostCall& c) { return IsWrite(c, {kCmdPageRead}); }, 0)(calls);
                  },
                  0},
        PauseCase{"NoneBeforeTheReadBackData", AfterPageData(IsPageRead, 0), 0},
        PauseCase{"NoneBeforeTheVerifiedPageData", AfterPageData(IsPageRead, 1), 0},
        PauseCase{"AfterTheReset",
                  [](const std::vector<HostCall>& calls) -> std::optional<std::size_t> { return calls.size() - 1; },
                  800}),
    [](const ::testing::TestParamInfo<PauseCase>& info) { return info.param.name; });

// The same commands as the prescribed pass, page by page, with the read-back
// and the verify read; status reads as many as the device's busy time asks,
// each one answered before the next goes out.
TEST_F(Pauses, TheAnswerPacedPassSendsTheSameCommandsAndOneStatusReadAtATime) {
  const auto commands = [](const std::vector<HostCall>& calls) {
    std::vector<std::vector<std::uint8_t>> sent;
    for (const HostCall& call : calls) {
      if (call.kind == Kind::HostWrite && !IsWrite(call, {kCmdReadStatus})) sent.push_back(call.bytes);
    }
    return sent;
  };
  RunPass();
  const auto prescribed = commands(Calls());
  const std::uint64_t prescribedUs = endUs_;
  line_.ClearLog();
  ResetLibraryState();
  RunPass(true);
  const std::vector<HostCall> calls = Calls();
  EXPECT_EQ(commands(calls), prescribed);
  EXPECT_LT(endUs_ - prescribedUs, prescribedUs) << "the answer-paced pass is the quicker";
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (!IsWrite(calls[i], {kCmdReadStatus})) continue;
    const auto next = Find(calls, i + 1, [](const HostCall& c) { return c.kind == Kind::HostWrite || c.kind == Kind::HostRead; });
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(calls[*next].kind, Kind::HostRead) << "status read " << i << " was not answered before the next write";
    EXPECT_EQ(calls[*next].bytes.size(), 2u);
  }
}

}  // namespace
}  // namespace quillon::testing
