// The summary, the serial counts and the filters of `vintrax history`, from
// SQL over a fixture of passes whose figures are worked out by hand
// (history_fixture.cpp), on SQLite and on a real PostgreSQL server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "history_fixture.h"
#include "history_test_support.h"

namespace vintrax::history {
namespace {

using testing::Backend;
using testing::Digest;
using testing::ScratchHistory;

// One summary row in a line: day digest station port operation | passes
// succeeded failed interrupted unfinished | first attempts, passed | yield
// median worst (three decimals, "-" for none).
std::string Line(const SummaryRow& row) {
  // "-" keeps a figure that does not exist apart from zero: a group without first attempts has the
  // yield "-", while one whose first attempts all failed has "0.000".
  const auto figure = [](const std::optional<double>& value) {
    if (!value) return std::string("-");
    char text[32];
    // Rounding to three decimals makes the comparison exact as text: 1 of 3 first attempts becomes
    // "0.333".
    std::snprintf(text, sizeof text, "%.3f", *value);
    return std::string(text);
  };
  // The first digit of the digest is enough here, as the fixture's files differ in it (a and b).
  return row.day + " " + row.fileSha256.substr(0, 1) + " " + row.station + " " + row.port + " " + row.operation +
         " | " + std::to_string(row.passes) + " " + std::to_string(row.succeeded) + " " + std::to_string(row.failed) +
         " " + std::to_string(row.interrupted) + " " + std::to_string(row.unfinished) + " | " +
         std::to_string(row.firstAttempts) + " " + std::to_string(row.firstAttemptsPassed) + " | " +
         figure(row.firstPassYield) + " " + figure(row.medianSeconds) + " " + figure(row.worstSeconds);
}

// Opens a history and fills it with the fixture before each test, so the expected rows below all
// rest on the same passes. Lines turns the summary into text, which lets one comparison cover
// every column and the order of the rows.
class Summary : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    history_ = scratch_.Open();
    ASSERT_TRUE(history_);
    // If the fixture cannot be written, googletest does not run the test body, so no test compares
    // figures from half a fixture.
    ASSERT_TRUE(testing::WriteFixture(*history_));
  }
  std::vector<std::string> Lines(const HistoryFilter& filter) {
    auto rows = history_->Summary(filter);
    EXPECT_TRUE(rows.Ok()) << rows.Error();
    std::vector<std::string> lines;
    // An error gives no lines. That would match the expectation of a filter that finds nothing,
    // but the EXPECT above has failed the test by then.
    if (rows.Ok()) {
      for (const SummaryRow& row : rows.Value()) lines.push_back(Line(row));
    }
    return lines;
  }

  // Declared before `history_`, so it is destroyed after it and the connection closes first.
  ScratchHistory scratch_{GetParam()};
  std::unique_ptr<PassHistory> history_;
};

TEST_P(Summary, FiguresAreThoseWorkedOutByHand) {
  // The rows come by day, then digest, station, port and operation. In the first, 3 succeeded, 3
  // failed, 1 interrupted and 1 unfinished make 8 passes, and 1 of 3 first attempts gives 0.333.
  // In the second, the median 9.500 with a worst of 10.000 is the mean of 9 and 10 seconds.
  const std::vector<std::string> expected = {
      "2024-05-17 a line-1 COM3 program | 8 3 3 1 1 | 3 1 | 0.333 4.000 12.000",
      "2024-05-17 a line-1 COM4 program | 2 2 0 0 0 | 2 2 | 1.000 9.500 10.000",
      "2024-05-18 a line-1 COM3 program | 2 1 1 0 0 | 1 0 | 0.000 9.000 13.000",
      "2024-05-18 a line-1 COM3 verify | 1 1 0 0 0 | 1 1 | 1.000 4.000 4.000",
      "2024-05-18 a line-2 COM3 program | 1 0 1 0 0 | 1 0 | 0.000 6.000 6.000",
      "2024-05-18 b line-1 COM3 program | 1 1 0 0 0 | 1 1 | 1.000 8.000 8.000",
  };
  EXPECT_EQ(Lines({}), expected);
  // The passes of the six rows above add up: 8 + 2 + 2 + 1 + 1 + 1 = 15.
  EXPECT_EQ(history_->PassCount().Value(), 15);
}

TEST_P(Summary, SerialNumbersAreCountedByTheStateTheirPassesLeftThem) {
  auto rows = history_->SerialCounts({});
  ASSERT_TRUE(rows.Ok()) << rows.Error();
  // The summary shows passes for two files on the second day, yet that day has a single row here.
  ASSERT_EQ(rows.Value().size(), 2u);
  const SerialCountRow& first = rows.Value()[0];
  EXPECT_EQ(first.day, "2024-05-17");
  EXPECT_EQ(first.fileSha256, Digest('a'));
  EXPECT_EQ(first.used, 3);
  EXPECT_EQ(first.returned, 2);
  // 3 used, 2 returned and 3 void make 8 numbers for this day and file. A number that was returned
  // and taken again counts once for each pass that took it.
  EXPECT_EQ(first.voided, 3);
  const SerialCountRow& second = rows.Value()[1];
  EXPECT_EQ(second.day, "2024-05-18");
  EXPECT_EQ(second.used, 1);
  EXPECT_EQ(second.returned, 1);
  EXPECT_EQ(second.voided, 0);
}

// A filter with the summary lines it must leave. The name is only printed when the comparison
// fails.
struct FilterCase {
  const char* name;
  HistoryFilter filter;
  std::vector<std::string> lines;
};

// Sets the lower limit as a day, as a time in milliseconds since 1970, or both; what is passed as
// nullopt does not restrict.
HistoryFilter Since(std::optional<std::string> day, std::optional<long long> ms = std::nullopt) {
  HistoryFilter filter;
  filter.sinceDay = std::move(day);
  filter.sinceMs = ms;
  return filter;
}

// A nullopt leaves its criterion out, so a case can test one of the three alone or all together.
HistoryFilter Place(std::optional<std::string> station, std::optional<std::string> port,
                    std::optional<std::string> sha256) {
  HistoryFilter filter;
  filter.station = std::move(station);
  filter.port = std::move(port);
  filter.sha256 = std::move(sha256);
  return filter;
}

// Takes over the filled history and Lines from Summary. The tests of Summary belong to that class
// and are not run again under this one.
class SummaryFilters : public Summary {
 protected:
  // Built at the first call and then shared by the runs for both backends. Port and DevicePath
  // expect the same row, so COM4 and /dev/ttyUSB4 have to select the same passes. In the first row
  // of SinceATime two passes have a duration: 4 and 11 seconds give the median 7.500, and the
  // unfinished pass adds none.
  static const std::vector<FilterCase>& Cases() {
    // 2024-05-17T08:04:30Z is 1715933070 s after 1970.
    static const std::vector<FilterCase> cases = {
        // The pass before #11 lies before the day asked for; #11 is still a first attempt.
        {"SinceADay", Since("2024-05-18"),
         {"2024-05-18 a line-1 COM3 program | 2 1 1 0 0 | 1 0 | 0.000 9.000 13.000",
          "2024-05-18 a line-1 COM3 verify | 1 1 0 0 0 | 1 1 | 1.000 4.000 4.000",
          "2024-05-18 a line-2 COM3 program | 1 0 1 0 0 | 1 0 | 0.000 6.000 6.000",
          "2024-05-18 b line-1 COM3 program | 1 1 0 0 0 | 1 1 | 1.000 8.000 8.000"}},
        // From #6 on: #6 and #7 retry after failures, #8 never ended.
        {"SinceATime", Since(std::nullopt, 1715933070000LL),
         {"2024-05-17 a line-1 COM3 program | 3 1 1 0 1 | 0 0 | - 7.500 11.000",
          "2024-05-17 a line-1 COM4 program | 2 2 0 0 0 | 2 2 | 1.000 9.500 10.000",
          "2024-05-18 a line-1 COM3 program | 2 1 1 0 0 | 1 0 | 0.000 9.000 13.000",
          "2024-05-18 a line-1 COM3 verify | 1 1 0 0 0 | 1 1 | 1.000 4.000 4.000",
          "2024-05-18 a line-2 COM3 program | 1 0 1 0 0 | 1 0 | 0.000 6.000 6.000",
          "2024-05-18 b line-1 COM3 program | 1 1 0 0 0 | 1 1 | 1.000 8.000 8.000"}},
        {"Port", Place(std::nullopt, "COM4", std::nullopt),
         {"2024-05-17 a line-1 COM4 program | 2 2 0 0 0 | 2 2 | 1.000 9.500 10.000"}},
        {"DevicePath", Place(std::nullopt, "/dev/ttyUSB4", std::nullopt),
         {"2024-05-17 a line-1 COM4 program | 2 2 0 0 0 | 2 2 | 1.000 9.500 10.000"}},
        {"Station", Place("line-2", std::nullopt, std::nullopt),
         {"2024-05-18 a line-2 COM3 program | 1 0 1 0 0 | 1 0 | 0.000 6.000 6.000"}},
        {"DigestPrefix", Place(std::nullopt, std::nullopt, "bbbb"),
         {"2024-05-18 b line-1 COM3 program | 1 1 0 0 0 | 1 1 | 1.000 8.000 8.000"}},
        {"WholeDigest", Place("line-1", "COM3", Digest('b')),
         {"2024-05-18 b line-1 COM3 program | 1 1 0 0 0 | 1 1 | 1.000 8.000 8.000"}},
        {"NothingMatches", Place(std::nullopt, "COM9", std::nullopt), {}},
    };
    return cases;
  }
};

TEST_P(SummaryFilters, PickTheirPasses) {
  // The cases only read, so they can share one filled history and their order does not matter.
  for (const FilterCase& filterCase : Cases()) {
    EXPECT_EQ(Lines(filterCase.filter), filterCase.lines) << filterCase.name;
  }
}

TEST_P(SummaryFilters, SerialPicksThePassesThatTookIt) {
  HistoryFilter filter;
  // The query "5" finds both passes that took number 5: the one at 08:05 gave it back, and the one
  // at 08:06 took it again and used it.
  filter.serial = ParseSerialQuery("5");
  auto rows = history_->Passes(filter);
  ASSERT_TRUE(rows.Ok()) << rows.Error();
  ASSERT_EQ(rows.Value().size(), 2u);
  EXPECT_EQ(rows.Value()[0].startedAt, "2024-05-17T08:05:00.000Z");
  EXPECT_EQ(rows.Value()[0].serialState, "returned");
  EXPECT_EQ(rows.Value()[1].startedAt, "2024-05-17T08:06:00.000Z");
  EXPECT_EQ(rows.Value()[1].serialState, "used");
}

INSTANTIATE_TEST_SUITE_P(History, Summary, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         testing::BackendName);
// A derived fixture needs an instantiation of its own; the one for Summary does not reach its
// tests.
INSTANTIATE_TEST_SUITE_P(History, SummaryFilters, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         testing::BackendName);

}  // namespace
}  // namespace vintrax::history
