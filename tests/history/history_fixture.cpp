#include "history_fixture.h"

#include <gtest/gtest.h>

#include <optional>

#include "history_test_support.h"

namespace vintrax::history::testing {

namespace {

struct FixturePass {
  const char* station;
  const char* port;
  char digest;
  PassOperation operation;
  int day, hour, minute;
  std::optional<PassResult> result;  // nothing: the pass never ends
  double seconds;
  bool serial;                       // it takes a number from the default counter
  SerialState serialState;
};

constexpr auto P = PassOperation::Program;
constexpr auto Vf = PassOperation::Verify;
constexpr auto S = PassResult::Success;
constexpr auto F = PassResult::Failed;
constexpr auto I = PassResult::Interrupted;
constexpr auto U = SerialState::Used;
constexpr auto R = SerialState::Returned;
constexpr auto V = SerialState::Void;

// By hand, per day, digest, station, port and operation; a first attempt is
// a pass that succeeded or failed after one (there) that did not fail:
//
// 2024-05-17 a line-1 COM3 program (#1 to #8): 8 passes, 3 succeeded, 3
//   failed, 1 interrupted, 1 unfinished; first attempts #1 (success), #2
//   (after #1's success; failed), #5 (after #3's success; failed): yield
//   1/3; durations 10, 2, 12, 1, 3, 4, 11: median 4 s, worst 12 s.
//   Numbers: #1 1 used, #2 2 returned, #3 2 used, #4 3 void, #5 4 void,
//   #6 5 returned, #7 5 used, #8 6 void: used 3, returned 2, void 3.
// 2024-05-17 a line-1 COM4 program (#9, #10): 2 successes, both first
//   attempts: yield 1; median 9.5 s, worst 10 s.
// 2024-05-18 a line-1 COM3 program (#11, #12): #11 fails after #7's
//   success the day before (a first attempt), #12 retries: yield 0/1;
//   median (5 + 13) / 2 = 9 s, worst 13 s. Numbers: #11 7 returned, #12 7
//   used.
// 2024-05-18 a line-1 COM3 verify (#14): yield 1/1, 4 s.
// 2024-05-18 a line-2 COM3 program (#15): its station's first, failed: 0/1, 6 s.
// 2024-05-18 b line-1 COM3 program (#13): the file's first, success: 1/1, 8 s.
const FixturePass kPasses[] = {
    {"line-1", "COM3", 'a', P, 17, 8, 0, S, 10, true, U},   // 1
    {"line-1", "COM3", 'a', P, 17, 8, 1, F, 2, true, R},    // 2
    {"line-1", "COM3", 'a', P, 17, 8, 2, S, 12, true, U},   // 3
    {"line-1", "COM3", 'a', P, 17, 8, 3, I, 1, true, V},    // 4
    {"line-1", "COM3", 'a', P, 17, 8, 4, F, 3, true, V},    // 5
    {"line-1", "COM3", 'a', P, 17, 8, 5, F, 4, true, R},    // 6
    {"line-1", "COM3", 'a', P, 17, 8, 6, S, 11, true, U},   // 7
    {"line-1", "COM3", 'a', P, 17, 8, 7, std::nullopt, 0, true, V},  // 8
    {"line-1", "COM4", 'a', P, 17, 9, 0, S, 9, false, U},   // 9
    {"line-1", "COM4", 'a', P, 17, 9, 10, S, 10, false, U}, // 10
    {"line-1", "COM3", 'a', P, 18, 7, 0, F, 5, true, R},    // 11
    {"line-1", "COM3", 'a', P, 18, 7, 5, S, 13, true, U},   // 12
    {"line-1", "COM3", 'b', P, 18, 7, 30, S, 8, false, U},  // 13
    {"line-1", "COM3", 'a', Vf, 18, 8, 0, S, 4, false, U},    // 14
    {"line-2", "COM3", 'a', P, 18, 10, 0, F, 6, false, U},  // 15
};

}  // namespace

bool WriteFixture(PassHistory& history) {
  SerialCounter counter;  // decimal text, no bytes
  const SerialSource source = counter;
  for (const FixturePass& pass : kPasses) {
    const auto start = At(pass.day, pass.hour, pass.minute);
    auto begun = history.BeginPass(MadeUpStart(pass.port, Digest(pass.digest), start, pass.operation), pass.station,
                                   pass.serial ? &source : nullptr);
    EXPECT_TRUE(begun.Ok()) << begun.Error();
    if (!begun.Ok()) return false;
    if (!pass.result) continue;
    auto ended = history.EndPass(begun.Value().id, MadeUpEnd(*pass.result, start, pass.seconds, pass.serialState));
    EXPECT_TRUE(ended.Ok()) << ended.Error();
    if (!ended.Ok()) return false;
  }
  return true;
}

}  // namespace vintrax::history::testing
