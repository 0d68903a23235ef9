// The history's texts without a database: how a target is named and shown,
// how texts are stored, and how the query options are read.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <string>

#include "history_queries.h"
#include "history_target.h"
#include "pass_history.h"
#include "stored_text.h"

namespace vintrax::history {
namespace {

struct TargetCase {
  const char* name;
  std::string text;
  HistoryKind kind;
};

class Targets : public ::testing::TestWithParam<TargetCase> {};

TEST_P(Targets, AreChosenByTheirScheme) {
  const auto target = ParseHistoryTarget(GetParam().text);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->kind, GetParam().kind);
  EXPECT_EQ(target->location, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    History, Targets,
    ::testing::Values(TargetCase{"File", "passes.db", HistoryKind::SqliteFile},
                      TargetCase{"AbsoluteFile", "/var/lib/vintrax/passes.db", HistoryKind::SqliteFile},
                      TargetCase{"PostgresqlUri", "postgresql://line@db.example/passes", HistoryKind::Postgres},
                      TargetCase{"PostgresUri", "postgres://db.example/passes", HistoryKind::Postgres},
                      TargetCase{"UpperCaseScheme", "PostgreSQL://db.example/passes", HistoryKind::Postgres},
                      TargetCase{"FileNamedLikeTheScheme", "postgresql.db", HistoryKind::SqliteFile}),
    [](const auto& info) { return info.param.name; });

TEST(HistoryTarget, EmptyNameIsNone) { EXPECT_FALSE(ParseHistoryTarget("")); }

struct ShownCase {
  const char* name;
  std::string text;
  std::string shown;
};

class ShownTargets : public ::testing::TestWithParam<ShownCase> {};

TEST_P(ShownTargets, NeverShowAPassword) { EXPECT_EQ(ShownTarget(GetParam().text), GetParam().shown); }

INSTANTIATE_TEST_SUITE_P(
    History, ShownTargets,
    ::testing::Values(
        ShownCase{"File", "/tmp/pass:word@x.db", "/tmp/pass:word@x.db"},
        ShownCase{"UserAndPassword", "postgresql://line:s3cret@db.example:5432/passes",
                  "postgresql://line:***@db.example:5432/passes"},
        ShownCase{"UserOnly", "postgresql://line@db.example/passes", "postgresql://line@db.example/passes"},
        ShownCase{"PortWithoutUser", "postgres://db.example:5432/passes", "postgres://db.example:5432/passes"},
        ShownCase{"PasswordSetting", "postgresql://db.example/passes?user=line&password=s3cret&sslmode=require",
                  "postgresql://db.example/passes?user=line&password=***&sslmode=require"},
        ShownCase{"PasswordSettingLast", "postgresql:///passes?Password=s3cret", "postgresql:///passes?Password=***"},
        ShownCase{"AtInThePath", "postgresql://db.example/a@b?user=x", "postgresql://db.example/a@b?user=x"}),
    [](const auto& info) { return info.param.name; });

TEST(HistoryTarget, EnvironmentNamesTheDefault) {
  setenv(kHistoryVariable, "/var/lib/vintrax/passes.db", 1);
  EXPECT_EQ(HistoryFromEnvironment(), "/var/lib/vintrax/passes.db");
  setenv(kHistoryVariable, "", 1);
  EXPECT_FALSE(HistoryFromEnvironment());
  unsetenv(kHistoryVariable);
  EXPECT_FALSE(HistoryFromEnvironment());
}

TEST(HistoryTarget, StationIsTheHostNameByDefault) {
  std::string kernelName;
  std::ifstream("/proc/sys/kernel/hostname") >> kernelName;
  ASSERT_FALSE(kernelName.empty());
  EXPECT_EQ(DefaultStationName(), kernelName);
}

struct StoredCase {
  const char* name;
  std::string text;
  std::string stored;
};

class StoredTexts : public ::testing::TestWithParam<StoredCase> {};

TEST_P(StoredTexts, AreValidUtf8WithoutNul) { EXPECT_EQ(StoredText(GetParam().text), GetParam().stored); }

INSTANTIATE_TEST_SUITE_P(
    History, StoredTexts,
    ::testing::Values(StoredCase{"Plain", "firmware v1.mot", "firmware v1.mot"},
                      StoredCase{"Utf8", "Pr\xC3\xBF" "fstand \xE2\x82\xAC", "Pr\xC3\xBF" "fstand \xE2\x82\xAC"},
                      StoredCase{"Nul", std::string("a\0b", 3), "a\\x00b"},
                      StoredCase{"Latin1Byte", "caf\xE9.mot", "caf\\xE9.mot"},
                      StoredCase{"CutSequence", "x\xE2\x82", "x\\xE2\\x82"},
                      StoredCase{"Overlong", "\xC0\xAF", "\\xC0\\xAF"},
                      StoredCase{"Surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
                      StoredCase{"ControlsStay", "a\tb\x1B[2J", "a\tb\x1B[2J"}),
    [](const auto& info) { return info.param.name; });

struct SinceCase {
  const char* name;
  std::string text;
  std::optional<std::string> day;
  std::optional<long long> ms;
};

class SinceTexts : public ::testing::TestWithParam<SinceCase> {};

TEST_P(SinceTexts, AreADayOrATime) {
  setenv("TZ", "UTC", 1);
  tzset();
  HistoryFilter filter;
  auto applied = ApplySince(GetParam().text, filter);
  if (!GetParam().day && !GetParam().ms) {
    EXPECT_FALSE(applied.Ok());
    EXPECT_NE(applied.Error().find("--since " + GetParam().text), std::string::npos) << applied.Error();
    return;
  }
  ASSERT_TRUE(applied.Ok()) << applied.Error();
  EXPECT_EQ(filter.sinceDay, GetParam().day);
  EXPECT_EQ(filter.sinceMs, GetParam().ms);
}

// 2024-05-17T08:00:00Z is 1715932800 s after 1970.
INSTANTIATE_TEST_SUITE_P(
    History, SinceTexts,
    ::testing::Values(SinceCase{"Day", "2024-05-17", "2024-05-17", std::nullopt},
                      SinceCase{"UtcTime", "2024-05-17T08:00Z", std::nullopt, 1715932800000LL},
                      SinceCase{"UtcTimeWithSeconds", "2024-05-17T08:00:30Z", std::nullopt, 1715932830000LL},
                      SinceCase{"LocalTime", "2024-05-17T08:00", std::nullopt, 1715932800000LL},
                      SinceCase{"NoSuchDay", "2024-02-30", std::nullopt, std::nullopt},
                      SinceCase{"NoSuchHour", "2024-05-17T24:00Z", std::nullopt, std::nullopt},
                      SinceCase{"Words", "yesterday", std::nullopt, std::nullopt},
                      SinceCase{"ShortDay", "2024-5-17", std::nullopt, std::nullopt},
                      SinceCase{"TrailingText", "2024-05-17T08:00Zulu", std::nullopt, std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(HistoryFilter, Sha256IsHexadecimalAndLowerCased) {
  HistoryFilter filter;
  ASSERT_TRUE(ApplySha256("3F2A", filter).Ok());
  EXPECT_EQ(filter.sha256, "3f2a");
  EXPECT_FALSE(ApplySha256("3f2g", filter).Ok());
  EXPECT_FALSE(ApplySha256("", filter).Ok());
  EXPECT_FALSE(ApplySha256(std::string(65, 'a'), filter).Ok());
  EXPECT_TRUE(ApplySha256(std::string(64, 'a'), filter).Ok());
}

TEST(HistoryFilter, SerialIsMatchedAsTextNumberAndBytes) {
  const SerialQuery number = ParseSerialQuery("001000");
  EXPECT_EQ(number.text, "001000");
  EXPECT_EQ(number.number, 1000);
  EXPECT_EQ(number.bytes, (Bytes{0x00, 0x10, 0x00}));
  const SerialQuery mac = ParseSerialQuery("00:1A:2B:3C:4D:5E");
  EXPECT_FALSE(mac.number);
  EXPECT_EQ(mac.bytes, (Bytes{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}));
  EXPECT_EQ(ParseSerialQuery("001a2b3c4d5e").bytes, mac.bytes);
  const SerialQuery text = ParseSerialQuery("SN-7");
  EXPECT_FALSE(text.number);
  EXPECT_FALSE(text.bytes);
  EXPECT_FALSE(ParseSerialQuery("00:1A:").bytes);
  EXPECT_FALSE(ParseSerialQuery("123").bytes);  // an odd count of digits is no bytes
}

TEST(SerialRules, OnlyAFailureBeforeTheFlashWasTouchedGivesTheNumberBack) {
  EXPECT_EQ(SerialStateAfter(PassResult::Success, true), SerialState::Used);
  EXPECT_EQ(SerialStateAfter(PassResult::Failed, false), SerialState::Returned);
  EXPECT_EQ(SerialStateAfter(PassResult::Interrupted, false), SerialState::Void);
  EXPECT_EQ(SerialStateAfter(PassResult::Failed, true), SerialState::Void);
  EXPECT_EQ(SerialStateAfter(PassResult::Interrupted, true), SerialState::Void);
}

}  // namespace
}  // namespace vintrax::history
