// Serial numbers handed out by the history, on SQLite and on a real
// PostgreSQL server: each number once, the lowest returned one first, a
// number that a pass may have written never again; list values once across
// runs, stations and lists; and two stations taking numbers at the same
// time.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <latch>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "history_test_support.h"

namespace vintrax::history {
namespace {

using testing::At;
using testing::Backend;
using testing::Digest;
using testing::MadeUpEnd;
using testing::MadeUpStart;
using testing::ScratchHistory;

// Six ASCII decimal digits, as the patcher's dec:6 writes them.
std::optional<SerialValue> SixDigits(long long number) {
  // Nothing comes back for a number outside 0 to 999999; the counter reports that as a number that
  // does not fit the format. The check also keeps the text at exactly six digits, which the fixed
  // buffer and the byte range below rely on.
  if (number < 0 || number > 999999) return std::nullopt;
  char text[8];
  std::snprintf(text, sizeof text, "%06lld", number);
  // The bytes are the six characters without the terminating zero: 1000 gives the text 001000 and
  // the bytes 30 30 31 30 30 30 in hex.
  return SerialValue{text, Bytes(text, text + 6)};
}

// Counters made here with the same name continue one count in the history, even when their start
// or step differs; the tests use that to change the start midway. Another name counts on its own.
SerialCounter DecimalCounter(long long start, long long step = 1, const std::string& name = "default") {
  SerialCounter counter;
  counter.name = name;
  counter.start = start;
  counter.step = step;
  counter.format = SixDigits;
  return counter;
}

// `line` becomes the index the history reports, so it stands for a place in the list file and not
// a position in `entries`. The bytes may be of any number: {0x00, 0x1A} gives the text 00:1A, and
// {0xA0} gives A0 without a colon.
SerialListEntry Mac(long long line, Bytes bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (std::uint8_t byte : bytes) {
    if (!text.empty()) text += ':';
    text += kHex[byte >> 4];
    text += kHex[byte & 0x0F];
  }
  return {line, {text, bytes}};
}

// Runs a test once per backend, on a scratch history of the test's own. A test begins a pass with
// Take, may end it with End and reads the rows with Passes. A pass it leaves open goes on holding
// its number, which several tests need.
class SerialNumbers : public ::testing::TestWithParam<Backend> {
 protected:
  // Starts a pass on `port` that takes a number from `source`.
  HistoryResult<BegunPass> Take(PassHistory& history, const SerialSource& source, const std::string& port = "COM3") {
    // The count goes up before it is used, so the first pass gets 1, and 59 is followed by 0.
    // Tests also pass a temporary as the source, so the pointer handed over here holds good just
    // for the duration of this call.
    return history.BeginPass(MadeUpStart(port, Digest('a'), At(17, 8, ++minute_ % 60)), "line-1", &source);
  }
  // Ends it as `state` says.
  void End(PassHistory& history, const BegunPass& pass, SerialState state) {
    // Returned and Void both belong to a failed pass; Used is the one state that goes with
    // success.
    const PassResult result = state == SerialState::Used ? PassResult::Success : PassResult::Failed;
    auto ended = history.EndPass(pass.id, MadeUpEnd(result, At(17, 8, 0), 1, state));
    // A failure here leaves End but not the test that called it, so the test runs on and reports
    // what follows from it as well.
    ASSERT_TRUE(ended.Ok()) << ended.Error();
  }
  std::vector<PassRow> Passes(PassHistory& history, HistoryFilter filter = {}) {
    auto rows = history.Passes(filter);
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
    // After an error the caller gets an empty list, and its own check of the size then fails too.
    EXPECT_TRUE(rows.Ok()) << rows.Error();
    return rows.Ok() ? rows.Value() : std::vector<PassRow>();
  }

  ScratchHistory scratch_{GetParam()};
  int minute_ = 0;
};

TEST_P(SerialNumbers, CounterHandsOutEachNumberOnceAndTheLowestReturnedFirst) {
  auto history = scratch_.Open();
  ASSERT_TRUE(history);
  const SerialSource counter = DecimalCounter(1000);
  // Asking for the next number does not take it: the pass below still gets 1000.
  EXPECT_EQ(history->NextSerial(counter).Value(), 1000);

  auto a = Take(*history, counter);
  ASSERT_TRUE(a.Ok()) << a.Error();
  ASSERT_TRUE(a.Value().serial);
  EXPECT_EQ(a.Value().serial->index, 1000);
  EXPECT_EQ(a.Value().serial->value.text, "001000");
  EXPECT_EQ(a.Value().serial->value.bytes, Bytes({'0', '0', '1', '0', '0', '0'}));
  EXPECT_EQ(a.Value().serial->source, "counter:default");
  EXPECT_FALSE(a.Value().serial->retaken);
  End(*history, a.Value(), SerialState::Used);

  // Both passes are begun before either ends, so 1001 is still held when the second one asks, and
  // that one gets 1002.
  auto b = Take(*history, counter, "COM4");
  auto c = Take(*history, counter, "COM5");
  ASSERT_TRUE(b.Ok() && c.Ok());
  EXPECT_EQ(b.Value().serial->index, 1001);
  EXPECT_EQ(c.Value().serial->index, 1002);
  End(*history, b.Value(), SerialState::Returned);  // failed before its first erase
  End(*history, c.Value(), SerialState::Void);      // failed while writing
  // 1001 has been given back, so it comes before 1003, the number after the highest one taken.
  EXPECT_EQ(history->NextSerial(counter).Value(), 1001);

  auto d = Take(*history, counter, "COM4");
  ASSERT_TRUE(d.Ok()) << d.Error();
  EXPECT_EQ(d.Value().serial->index, 1001);
  EXPECT_TRUE(d.Value().serial->retaken);
  End(*history, d.Value(), SerialState::Used);
  auto e = Take(*history, counter);
  ASSERT_TRUE(e.Ok()) << e.Error();
  EXPECT_EQ(e.Value().serial->index, 1003);  // 1002 is void: never again
  EXPECT_EQ(history->NextSerial(counter).Value(), 1004);

  const auto rows = Passes(*history);
  ASSERT_EQ(rows.size(), 5u);
  // The number 1001 has two rows: the pass that gave it back keeps its row as returned, and the
  // pass that took it again adds one of its own.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"001000", "used"}, {"001001", "returned"}, {"001002", "void"}, {"001001", "used"}, {"001003", "void"}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].serial, expected[i].first) << i;
    EXPECT_EQ(rows[i].serialState, expected[i].second) << i;  // the last is still under way: void until it ends
    EXPECT_EQ(rows[i].serialSource, "counter:default") << i;
  }
  EXPECT_EQ(rows[3].serialBytes, Bytes({'0', '0', '1', '0', '0', '1'}));

  // The passes that took 1001, by text, by number and by bytes.
  for (const char* value : {"001001", "1001", "303031303031"}) {
    HistoryFilter filter;
    // The same number in three spellings: the text as written, the plain number without leading
    // zeros, and the bytes in hex, where 30 is the digit 0 and 31 the digit 1.
    filter.serial = ParseSerialQuery(value);
    const auto found = Passes(*history, filter);
    ASSERT_EQ(found.size(), 2u) << value;
    EXPECT_EQ(found[0].id, b.Value().id) << value;
    EXPECT_EQ(found[1].id, d.Value().id) << value;
  }
}

TEST_P(SerialNumbers, PassThatNeverEndsKeepsItsNumberFromEveryoneElse) {
  const SerialSource counter = DecimalCounter(1);
  {
    auto died = scratch_.Open();
    ASSERT_TRUE(died);
    auto begun = Take(*died, counter);
    ASSERT_TRUE(begun.Ok()) << begun.Error();
    EXPECT_EQ(begun.Value().serial->index, 1);
  }  // its program died: no end
  auto history = scratch_.Open();
  ASSERT_TRUE(history);
  auto next = Take(*history, counter);
  ASSERT_TRUE(next.Ok()) << next.Error();
  EXPECT_EQ(next.Value().serial->index, 2);
  // The row is void from the moment the pass begins, and ending the pass is what changes that. A
  // program that dies therefore needs no cleaning up for its number to stay held.
  const auto rows = Passes(*history);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].result, "started");
  EXPECT_EQ(rows[0].serialState, "void");
}

TEST_P(SerialNumbers, CounterStartsAtItsStartAndStepsButNeverGoesBack) {
  auto history = scratch_.Open();
  ASSERT_TRUE(history);
  // This pass stays open, so the second one cannot get 100 and steps on to 100 + 10 = 110.
  auto first = Take(*history, DecimalCounter(100, 10));
  auto second = Take(*history, DecimalCounter(100, 10));
  ASSERT_TRUE(first.Ok() && second.Ok());
  EXPECT_EQ(first.Value().serial->index, 100);
  EXPECT_EQ(second.Value().serial->index, 110);
  End(*history, second.Value(), SerialState::Returned);

  // A higher start jumps there; a number given back below it waits.
  auto jumped = Take(*history, DecimalCounter(500, 10));
  ASSERT_TRUE(jumped.Ok()) << jumped.Error();
  // 110 is free again, but it lies below the start of 500 and so is passed over, not lost: the
  // next pass, with a start of 1, gets it.
  EXPECT_EQ(jumped.Value().serial->index, 500);
  // A lower start never goes below the highest number taken.
  auto on = Take(*history, DecimalCounter(1, 10));
  ASSERT_TRUE(on.Ok()) << on.Error();
  EXPECT_EQ(on.Value().serial->index, 110);  // the one given back
  auto after = Take(*history, DecimalCounter(1, 10));
  ASSERT_TRUE(after.Ok()) << after.Error();
  // The step is added to the highest number taken, 500, and not to the 110 handed out last, which
  // would have given 120.
  EXPECT_EQ(after.Value().serial->index, 510);

  // Another counter counts apart.
  auto other = Take(*history, DecimalCounter(1, 1, "boards-b"));
  ASSERT_TRUE(other.Ok()) << other.Error();
  EXPECT_EQ(other.Value().serial->index, 1);
  EXPECT_EQ(other.Value().serial->source, "counter:boards-b");
}

TEST_P(SerialNumbers, SourceThatCannotHandOutANumberStartsNoPass) {
  auto history = scratch_.Open();
  ASSERT_TRUE(history);
  // Uses up the six digits of the default counter, so its next number is 1000000. The cases below
  // that test a bad step or start use a counter with another name, so that this one's state plays
  // no part in them.
  auto last = Take(*history, DecimalCounter(999999));
  ASSERT_TRUE(last.Ok()) << last.Error();
  EXPECT_EQ(last.Value().serial->value.text, "999999");

  struct Case {
    const char* what;
    SerialSource source;
    const char* error;
  };
  SerialList empty;
  empty.sha256 = Digest('e');
  empty.name = "macs.txt";
  SerialList unordered = empty;
  unordered.entries = {Mac(2, {1}), Mac(1, {2})};
  const std::vector<Case> cases = {
      {"number too large for six digits", DecimalCounter(999999), "serial number 1000000 does not fit the serial format"},
      {"step of zero", DecimalCounter(1, 0, "other"), "step is 1 or more"},
      {"negative start", DecimalCounter(-1, 1, "other"), "starts at 0 or above"},
      {"list without values", empty, "the serial list macs.txt has no value left"},
      {"list out of order", unordered, "ascending order"},
  };
  for (const Case& refused : cases) {
    auto begun = Take(*history, refused.source);
    ASSERT_FALSE(begun.Ok()) << refused.what;
    // The message names COM3 because that is the port Take uses when a test gives none. The reason
    // for the refusal is looked for separately below.
    EXPECT_NE(begun.Error().find("could not record the start of the pass on COM3"), std::string::npos)
        << begun.Error();
    EXPECT_NE(begun.Error().find(refused.error), std::string::npos) << refused.what << ": " << begun.Error();
  }
  EXPECT_EQ(Passes(*history).size(), 1u);  // no row for any of them
  // NextSerial gives the number that comes next without checking that it fits the format: it
  // answers 1000000 here, although beginning a pass with the same counter was refused above.
  EXPECT_EQ(history->NextSerial(DecimalCounter(999999)).Value(), 1000000);
}

TEST_P(SerialNumbers, ListValuesEachOnceAcrossRunsReturnedOnesFirst) {
  SerialList list;
  list.sha256 = Digest('1');
  list.name = "macs.txt";
  list.entries = {Mac(1, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}), Mac(2, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5F}),
                  Mac(4, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x60}), Mac(5, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x61})};
  const SerialSource source = list;
  {
    auto run = scratch_.Open();
    ASSERT_TRUE(run);
    auto one = Take(*run, source);
    auto two = Take(*run, source);
    ASSERT_TRUE(one.Ok() && two.Ok());
    EXPECT_EQ(one.Value().serial->index, 1);
    EXPECT_EQ(one.Value().serial->value.text, "00:1A:2B:3C:4D:5E");
    // The list is known by its digest and not by its file name.
    EXPECT_EQ(one.Value().serial->source, "list:" + Digest('1'));
    EXPECT_EQ(two.Value().serial->index, 2);
    End(*run, one.Value(), SerialState::Used);
    End(*run, two.Value(), SerialState::Returned);
  }
  {
    // The next run, another station's connection: line 2 again, then on.
    auto run = scratch_.Open();
    ASSERT_TRUE(run);
    EXPECT_EQ(run->NextSerial(source).Value(), 2);
    auto again = Take(*run, source);
    ASSERT_TRUE(again.Ok()) << again.Error();
    EXPECT_EQ(again.Value().serial->index, 2);
    EXPECT_TRUE(again.Value().serial->retaken);
    auto four = Take(*run, source);
    ASSERT_TRUE(four.Ok()) << four.Error();
    EXPECT_EQ(four.Value().serial->index, 4);
    EXPECT_EQ(four.Value().serial->value.bytes, Bytes({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x60}));
  }
  auto run = scratch_.Open();
  ASSERT_TRUE(run);
  auto five = Take(*run, source);
  ASSERT_TRUE(five.Ok()) << five.Error();
  EXPECT_EQ(five.Value().serial->index, 5);
  // A list that is used up is no error when asked for its next value: the call succeeds and holds
  // nothing. Beginning a pass with it does fail, as the next step shows.
  EXPECT_EQ(run->NextSerial(source).Value(), std::nullopt);
  auto none = Take(*run, source);
  ASSERT_FALSE(none.Ok());
  EXPECT_NE(none.Error().find("has no value left"), std::string::npos) << none.Error();
  EXPECT_EQ(Passes(*run).size(), 5u);

  HistoryFilter filter;
  // The query is in lower case and the recorded text in upper case, and the pass is still found.
  filter.serial = ParseSerialQuery("00:1a:2b:3c:4d:60");
  const auto found = Passes(*run, filter);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].serialIndex, 4);
}

TEST_P(SerialNumbers, ValueThatAnotherListHandedOutIsNeverHandedOutAgain) {
  auto history = scratch_.Open();
  ASSERT_TRUE(history);
  SerialList first;
  first.sha256 = Digest('1');
  first.name = "macs.txt";
  first.entries = {Mac(1, {0xA0}), Mac(2, {0xA1})};
  // The same file with a line added: another digest, another list.
  SerialList edited;
  edited.sha256 = Digest('2');
  edited.name = "macs-new.txt";
  edited.entries = {Mac(1, {0xA0}), Mac(2, {0xA1}), Mac(3, {0xA2})};

  auto a = Take(*history, first);
  ASSERT_TRUE(a.Ok()) << a.Error();
  EXPECT_EQ(a.Value().serial->index, 1);
  auto b = Take(*history, edited);
  ASSERT_TRUE(b.Ok()) << b.Error();
  EXPECT_EQ(b.Value().serial->index, 2);  // A0 is the first list's
  EXPECT_EQ(b.Value().serial->value.bytes, Bytes{0xA1});
  End(*history, b.Value(), SerialState::Returned);  // given back: still the edited list's
  // The first list has nothing to offer: its own open pass holds A0, and A1 stays with the edited
  // list even after being given back.
  auto c = Take(*history, first);
  ASSERT_FALSE(c.Ok());  // A1 was handed out by the edited list
  EXPECT_NE(c.Error().find("the serial list macs.txt has no value left"), std::string::npos) << c.Error();
  auto d = Take(*history, edited);
  ASSERT_TRUE(d.Ok()) << d.Error();
  EXPECT_EQ(d.Value().serial->index, 2);
  auto e = Take(*history, edited);
  ASSERT_TRUE(e.Ok()) << e.Error();
  EXPECT_EQ(e.Value().serial->index, 3);
}

// The tests after this line are not part of the suite, because each of them is tied to one
// backend.
INSTANTIATE_TEST_SUITE_P(History, SerialNumbers, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         testing::BackendName);

// A station's share of a concurrent run: `count` passes, each taking a
// number; every fifth gives it back, every seventh leaves it void. Each
// station opens the history itself (a fresh one: they also make its tables
// at the same time). An error in words, or nothing.
std::string TakeMany(const std::string& target, const std::string& station, int count) {
  // Errors go back as text and are not checked here, since this runs in a second thread or in a
  // child process, where a failed check would not reach the parent's test result.
  auto opened = OpenPassHistory(target, HistoryAccess::Write);
  if (!opened.Ok()) return opened.Error();
  PassHistory& history = *opened.Value();
  // Both stations use the same counter name and start, so they compete for the same numbers.
  const SerialSource counter = DecimalCounter(1);
  for (int i = 0; i < count; ++i) {
    const auto start = At(17, 9, 0) + std::chrono::seconds(i);
    auto begun =
        history.BeginPass(MadeUpStart("COM" + std::to_string(1 + i % 8), Digest('a'), start), station, &counter);
    if (!begun.Ok()) return begun.Error();
    // Giving back is tested first, so a pass that meets both conditions, such as i = 24, returns
    // its number. For 100 passes that makes 20 returned, 11 void (14 less the three at 24, 59 and
    // 94) and 69 used.
    const SerialState state = i % 5 == 4   ? SerialState::Returned
                              : i % 7 == 3 ? SerialState::Void
                                           : SerialState::Used;
    const PassResult result = state == SerialState::Used ? PassResult::Success : PassResult::Failed;
    auto ended = history.EndPass(begun.Value().id, MadeUpEnd(result, start, 1, state));
    if (!ended.Ok()) return ended.Error();
  }
  return "";
}

// None taken twice: every pass but the last that took a number gave it back
// before the next took it. No gap: the numbers taken are 1 to the highest.
void ExpectEachNumberHeldOnceWithoutGaps(PassHistory& history, std::size_t passes) {
  auto rows = history.Passes(HistoryFilter{});
  ASSERT_TRUE(rows.Ok()) << rows.Error();
  ASSERT_EQ(rows.Value().size(), passes);
  // The map keeps the numbers in ascending order, which the checks of the lowest and highest
  // number at the end rely on.
  std::map<long long, std::vector<const PassRow*>> takers;
  std::map<std::string, int> perStation;
  std::vector<const PassRow*> byId;
  for (const PassRow& row : rows.Value()) byId.push_back(&row);
  // Sorted by id, because the stations give their passes the same start times and those cannot
  // tell who took a number first. The pointers refer to the rows in `rows`, which must stay
  // unchanged until the end of the function.
  std::sort(byId.begin(), byId.end(), [](const PassRow* a, const PassRow* b) { return a->id < b->id; });
  for (const PassRow* row : byId) {
    // Stops here if either value is absent, because the index is dereferenced below.
    ASSERT_TRUE(row->serialIndex && row->serialState) << row->id;
    EXPECT_EQ(row->result == "success", row->serialState == "used") << row->id;
    takers[*row->serialIndex].push_back(row);
    ++perStation[row->station];
  }
  for (const auto& [number, holders] : takers) {
    // Leaves out the last holder, which may be in any state. A number with one holder is not
    // checked at all.
    for (std::size_t i = 0; i + 1 < holders.size(); ++i) {
      EXPECT_EQ(holders[i]->serialState, "returned") << "number " << number << " taken by pass " << holders[i]->id
                                                     << " and again by pass " << holders[i + 1]->id;
    }
  }
  ASSERT_FALSE(takers.empty());
  EXPECT_EQ(takers.begin()->first, 1);
  // The numbers are distinct and begin at 1, so the highest equals their count exactly when none
  // is missing: 1, 2 and 4 would be three numbers with a highest of 4.
  EXPECT_EQ(takers.rbegin()->first, static_cast<long long>(takers.size())) << "a number was skipped";
  EXPECT_EQ(perStation.size(), 2u);
}

TEST(SerialConcurrency, TwoStationsOnOnePostgresServerTakeTwoHundredNumbers) {
  ScratchHistory scratch(Backend::Postgres);
  std::latch ready(2);
  std::string errors[2];
  std::vector<std::thread> stations;
  for (int station = 0; station < 2; ++station) {
    // `station` is captured by value because the loop changes it while the thread runs; the rest
    // is shared by reference and outlives the threads, which are joined below.
    stations.emplace_back([&, station] {
      ready.arrive_and_wait();
      // Each thread writes to its own element, and the elements are read after the join, so no
      // lock is needed.
      errors[station] = TakeMany(scratch.Target(), "station-" + std::to_string(station), 100);
    });
  }
  for (auto& thread : stations) thread.join();
  EXPECT_EQ(errors[0], "");
  EXPECT_EQ(errors[1], "");
  auto history = scratch.Open();
  ASSERT_TRUE(history);
  ExpectEachNumberHeldOnceWithoutGaps(*history, 200);
}

TEST(SerialConcurrency, TwoStationProcessesOnOneSqliteFileTakeTwoHundredNumbers) {
  ScratchHistory scratch(Backend::Sqlite);
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::vector<pid_t> children;
  for (int station = 0; station < 2; ++station) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child has to close its copy of the writing end, or its own read below would never see
      // the end of the pipe.
      close(go[1]);
      char byte;
      (void)!read(go[0], &byte, 1);  // both start when the pipe closes
      const std::string error = TakeMany(scratch.Target(), "station-" + std::to_string(station), 100);
      if (!error.empty()) std::fprintf(stderr, "station-%d: %s\n", station, error.c_str());
      // Leaves at once without running destructors or the rest of the test, so the child does not
      // clean up the scratch history that the parent and the other station still use.
      _exit(error.empty() ? 0 : 1);
    }
    children.push_back(child);
  }
  close(go[0]);
  // The parent never writes a byte: closing its writing end after both forks is the signal to
  // start, and each child's read returns once no process holds that end open.
  close(go[1]);
  for (pid_t child : children) {
    int status = 0;
    // Waits for both children before the history is read, so that all 200 passes have ended by
    // then.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a station failed (its error is above)";
  }
  auto history = scratch.Open();
  ASSERT_TRUE(history);
  ExpectEachNumberHeldOnceWithoutGaps(*history, 200);
}

}  // namespace
}  // namespace vintrax::history
