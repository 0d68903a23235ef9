// The boot loader's status bytes as verdicts: each command is judged by its
// own bits alone, and nothing counts before the ready bit; the code tables
// give 0 for success and ERR_FAILED for a verdict they do not list.
#include <gtest/gtest.h>

#include "Quillon.h"
#include "boot_status.h"

namespace quillon {
namespace {

// Both first bytes lack 0x80. 0x30 has the erase and the program error bits set and 0x0C both ID
// bits, yet the verdict is kBusy for all four commands; 0x7F shows that no other bit stands in for
// the ready bit.
TEST(BootStatus, NothingCountsBeforeTheReadyBit) {
  for (StatusOf command : {StatusOf::kAnyCommand, StatusOf::kErase, StatusOf::kProgram, StatusOf::kIdCheck}) {
    EXPECT_EQ(DecodeBootStatus(command, 0x30, 0x0C), BootVerdict::kBusy);
    EXPECT_EQ(DecodeBootStatus(command, 0x00, 0x00), BootVerdict::kBusy);
  }
  EXPECT_TRUE(ReportsReady(0x80));
  EXPECT_FALSE(ReportsReady(0x7F));
}

// On top of ready (0x80), 0x20 is the erase error and 0x10 the program error: 0xA0 fails an erase
// and passes a program, 0x90 the other way round. kAnyCommand ignores both, as 0xB0 shows.
TEST(BootStatus, EachCommandLooksAtItsOwnErrorBit) {
  EXPECT_EQ(DecodeBootStatus(StatusOf::kErase, 0x80, 0x00), BootVerdict::kOk);
  EXPECT_EQ(DecodeBootStatus(StatusOf::kErase, 0xA0, 0x00), BootVerdict::kEraseFailed);
  EXPECT_EQ(DecodeBootStatus(StatusOf::kErase, 0x90, 0x00), BootVerdict::kOk) << "a program error is no erase error";
  EXPECT_EQ(DecodeBootStatus(StatusOf::kProgram, 0x80, 0x00), BootVerdict::kOk);
  EXPECT_EQ(DecodeBootStatus(StatusOf::kProgram, 0x90, 0x00), BootVerdict::kProgramFailed);
  EXPECT_EQ(DecodeBootStatus(StatusOf::kProgram, 0xA0, 0x00), BootVerdict::kOk) << "an erase error is no program error";
  EXPECT_EQ(DecodeBootStatus(StatusOf::kAnyCommand, 0xB0, 0x00), BootVerdict::kOk);
}

// The mask is 0x0C and both bits must be set: 0x04 or 0x08 alone is a rejection, while further
// bits, as in 0xFF, do no harm.
TEST(BootStatus, TheIdIsAcceptedOnlyWithBothBitsOfTheSecondByte) {
  EXPECT_EQ(DecodeBootStatus(StatusOf::kIdCheck, 0x80, 0x0C), BootVerdict::kIdAccepted);
  EXPECT_EQ(DecodeBootStatus(StatusOf::kIdCheck, 0x80, 0xFF), BootVerdict::kIdAccepted);
  EXPECT_EQ(DecodeBootStatus(StatusOf::kIdCheck, 0x80, 0x04), BootVerdict::kIdRejected);
  EXPECT_EQ(DecodeBootStatus(StatusOf::kIdCheck, 0x80, 0x08), BootVerdict::kIdRejected);
  EXPECT_EQ(DecodeBootStatus(StatusOf::kIdCheck, 0x8C, 0x00), BootVerdict::kIdRejected) << "the first byte holds no ID bits";
}

TEST(BootStatus, CodeTables) {
  // constexpr lets the static_asserts look the codes up during compilation. Neither success
  // verdict is listed, and both still give 0.
  constexpr VerdictCode table[] = {{BootVerdict::kNoAnswer, ERR_COMM}, {BootVerdict::kNotSent, ERR_PORT}};
  static_assert(CodeFor(table, BootVerdict::kOk) == 0);
  static_assert(CodeFor(table, BootVerdict::kIdAccepted) == 0);
  static_assert(CodeFor(table, BootVerdict::kNoAnswer) == ERR_COMM);
  static_assert(CodeFor(table, BootVerdict::kNotSent) == ERR_PORT);
  EXPECT_EQ(CodeFor(table, BootVerdict::kEraseFailed), ERR_FAILED) << "an unlisted verdict is no success";
}

}  // namespace
}  // namespace quillon
