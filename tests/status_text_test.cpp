// The status texts whose numbers come from the library's constants read as
// the console has always printed them; every public code has a name.
#include <gtest/gtest.h>

#include <string>

#include "Quillon.h"
#include "status_text.h"

namespace quillon {
namespace {

TEST(StatusText, NumbersFromTheLibrarysConstants) {
  EXPECT_EQ(StatusMeaning("VUZA_WritePara", ERR_CHECKSUM),
            "the parameter block fails its checksum (bytes 1022-1023 must hold the sum of bytes 0-1021, low byte "
            "first); nothing was sent");
  EXPECT_EQ(StatusMeaning("KVBOOT_Jump", ERR_NO_ANSWER),
            "the device's application did not acknowledge the boot-entry command within 100 ms");
  EXPECT_EQ(StatusMeaning("VUZA_ReadPara", ERR_COMM), "the device sent fewer than 1024 bytes within 500 ms");
  EXPECT_EQ(StatusMeaning("VUZA_WritePara", ERR_WRITE),
            "the device did not acknowledge the parameter block within 2000 ms");
  EXPECT_EQ(StatusMeaning("KVBOOT_IDcheck", ERR_ID),
            "the device rejected the ID code (QUILLON_ID_CODE sets the 14 hexadecimal digits of the device's code)");
}

// A device that did not answer is said to have not answered, by every
// export that waits for it; never as an error it reported. Answers out of
// step say so.
TEST(StatusText, NoAnswerAndAnswersOutOfStepAreSaidAsSuch) {
  for (const char* name : {"KVBOOT_Vers", "KVBOOT_IDcheck", "KVBOOT_Erase", "KVBOOT_Program", "KVBOOT_Read",
                           "KVBOOT_Verify", "KVBOOT_ErPrVer", "KVBOOT_Reset"}) {
    SCOPED_TRACE(name);
    const std::string silent = StatusMeaning(name, ERR_NO_ANSWER);
    EXPECT_NE(silent.find("did not answer"), std::string::npos) << silent;
    EXPECT_NE(silent.find("30 s"), std::string::npos) << silent;
    EXPECT_EQ(silent.find("reported"), std::string::npos) << silent;
    const std::string outOfStep = StatusMeaning(name, ERR_COMM);
    EXPECT_NE(outOfStep.find("out of step"), std::string::npos) << outOfStep;
  }
  EXPECT_EQ(StatusMeaning("KVBOOT_Erase", ERR_COMM).find("erase error"), std::string::npos);
  EXPECT_EQ(StatusMeaning("KVBOOT_Init", ERR_NO_ANSWER),
            "the boot loader did not synchronise: no answer, a late one or a wrong one");
}

TEST(StatusText, EveryPublicCodeHasItsName) {
  const int codes[] = {ERR_FAILED,    ERR_PORT,   ERR_PURGE,     ERR_CHECKSUM, ERR_NO_ANSWER,  ERR_PROCESSOR, ERR_NOT_OPEN,
                       ERR_COMM,      ERR_WRITE,  ERR_FILE,      ERR_NO_BOOT,  ERR_NO_ID,      ERR_BOOT_OPEN, ERR_NO_VERSION,
                       ERR_ID,        ERR_PROGRAM, ERR_READBACK, ERR_COMPARE,  ERR_NO_IMAGE,   ERR_ERASE};
  for (int code : codes) {
    EXPECT_STRNE(StatusName(code), "an unknown status") << code;
    EXPECT_NE(StatusMeaning("KVBOOT_Init", code), "a status the library does not define") << code;
  }
  EXPECT_STREQ(StatusName(ERR_ID), "ERR_ID");
  EXPECT_STREQ(StatusName(0), "success");
  EXPECT_STREQ(StatusName(-2), "an unknown status");
}

}  // namespace
}  // namespace quillon
