// Opening the boot connection with its speed synchronisation, the version
// text, the ID check and the reset.
#include <cstring>
#include <optional>

#include "Quillon.h"
#include "boot_protocol.h"
#include "boot_status.h"
#include "id_code.h"
#include "image.h"
#include "link_timing.h"
#include "operations.h"
#include "processor_selection.h"
#include "ready_wait.h"
#include "stop_request.h"
#include "trace_scope.h"

namespace quillon {

namespace {

constexpr int kDefaultBootBaud = 115200;
constexpr int kSyncAttempts = 19;
constexpr std::uint32_t kSyncPauseMs = 10;
constexpr std::uint32_t kSpeedEchoPauseMs = 100;
constexpr std::uint32_t kTargetEchoPauseMs = 10;
constexpr std::uint32_t kIdPauseMs = 10;
constexpr std::uint32_t kResetPauseMs = 800;
constexpr std::size_t kVersionLength = 8;

// The speed command that asks the boot loader for `baud`.
std::uint8_t SpeedCommandFor(int baud) {
  switch (baud) {
    case 19200: return 0xB1;
    case 38400: return 0xB2;
    case 57600:
    case 115200: return 0xB3;
    default: return 0xB0;
  }
}

// The newest of the bytes waiting at the end of an answer window. Behind a
// USB serial adapter, answers to earlier bytes (the boot loader may answer
// every synchronisation byte) can come late, after the purge before the
// window, in front of the answer the window waits for; the device sends
// that one last.
std::optional<std::uint8_t> NewestWaitingByte(PortSlot& slot) {
  std::uint8_t waiting[64];
  std::size_t got = 0;
  while (const std::size_t more = SerialTakeWaiting(slot, waiting, sizeof waiting)) got = more;
  if (got == 0) return std::nullopt;
  return waiting[got - 1];
}

int FailSynchronisation(LinkState& link) {
  SetFlag(link, kStateSyncFailed, true);
  return ERR_NO_ANSWER;
}

int BootSynchronise(LinkState& link, LibraryImage& image) {
  if (const int selected = SelectProcessor(link); selected != 0) return selected;
  SetFlag(link, kStateSyncFailed, false);

  std::uint8_t speedCommand = kSyncByte;
  int attemptBaud = 0;
  if (link.fixedBaud > 0) {
    attemptBaud = link.targetBaud;  // the speed the port was opened at
    link.targetBaud = link.fixedBaud;
  } else {
    speedCommand = SpeedCommandFor(link.targetBaud);
    attemptBaud = link.targetBaud < 115200 ? 9600 : 19200;
  }
  if (!SerialSetBaud(link, attemptBaud)) return ERR_PORT;

  // A stop lets the synchronisation finish (it is bounded): the device was
  // told to enter its boot loader, and only a connection can reset it. An
  // abandon ends it at once.
  for (int attempt = 0; attempt < kSyncAttempts; ++attempt) {
    if (AbandonRequested()) return ERR_FAILED;
    if (!SerialPurge(link)) return ERR_PURGE;
    const std::uint8_t sync = attempt == 0 ? kSyncByte : 0x00;
    SerialWrite(link, &sync, 1);
    PauseMs(kSyncPauseMs);
    const std::optional<std::uint8_t> answer = NewestWaitingByte(link);
    if (attempt == kSyncAttempts - 1) return FailSynchronisation(link);  // answers to the last byte do not count
    if (answer == kSyncByte) break;
  }

  if (!SerialPurge(link)) return ERR_FAILED;
  SerialWrite(link, &speedCommand, 1);
  PauseMs(kSpeedEchoPauseMs);
  if (NewestWaitingByte(link) != speedCommand) return FailSynchronisation(link);

  if (!SerialSetBaud(link, link.targetBaud)) return ERR_PORT;
  if (!SerialPurge(link)) return ERR_PORT;
  SerialWrite(link, &speedCommand, 1);
  PauseMs(kTargetEchoPauseMs);
  const std::optional<std::uint8_t> echo = NewestWaitingByte(link);
  if (echo && *echo != speedCommand) return FailSynchronisation(link);
  // An echo that has not come yet may still be on its way: the first status
  // answer may find it in front of itself (status_answer.h).
  link.owedEcho = echo ? 0 : speedCommand;
  link.overdueEcho = 0;
  link.deviceSilent = false;

  SetFlag(link, kStateBootOpen, true);
  ResetPageFlags(image, link.processor, kPageRead, false);
  return 0;
}

// KVBOOT_IDcheck's code for each verdict on the ID code: no verdict is no
// pass.
constexpr VerdictCode kIdCheckCodes[] = {
    {BootVerdict::kNoAnswer, ERR_NO_ANSWER}, {BootVerdict::kStillBusy, ERR_COMM}, {BootVerdict::kOutOfStep, ERR_COMM},
    {BootVerdict::kNotSent, ERR_COMM},       {BootVerdict::kIdRejected, ERR_ID},
};

// Sends the ID check command with the code in the link's ID field once the
// device is ready, and returns the device's verdict on it.
BootVerdict SendIdCode(LinkState& link) {
  if (const BootVerdict sent = SendWhenReady(link, &kCmdIdCheck, 1); sent != BootVerdict::kOk) return sent;
  const std::uint32_t address = *link.processor.idAddress;
  const std::uint8_t addressBytes[3] = {static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(address >> 8),
                                        static_cast<std::uint8_t>(address >> 16)};
  PauseMs(kIdPauseMs);
  SerialWrite(link, addressBytes, sizeof addressBytes);
  PauseMs(kIdPauseMs);
  const TraceSecret hidden(1, kIdCodeLength);  // the code never appears in a trace of the line
  SerialWrite(link, link.idField.data(), link.idField.size());
  PauseMs(kIdPauseMs);
  return AwaitBootVerdict(link, StatusOf::kIdCheck);
}

// The ID check exchange. Whatever keeps it from a verdict withdraws an
// earlier pass as a rejection does: STATE_ID_OK is set only by an answer
// that accepts the code on this connection.
int BootCheckId(LinkState& link) {
  SetFlag(link, kStateIdOk, false);
  if (StopRequested()) return ERR_FAILED;
  const std::optional<IdCode> code = CurrentIdCode();
  if (!code) return ERR_ID;  // a malformed setting: nothing is sent
  // The code stays in memory no longer than the exchange.
  struct Wipe {
    std::array<std::uint8_t, kIdFieldSize>& field;
    ~Wipe() { field.fill(0); }
  } wipe{link.idField};
  link.idField[0] = kIdCodeLength;
  std::memcpy(link.idField.data() + 1, code->data(), kIdCodeLength);

  if (const int refused = CodeFor(kIdCheckCodes, SendIdCode(link))) return refused;
  SetFlag(link, kStateIdOk, true);
  PurgeAndSend(link, &kCmdIdPassed, 1);
  PauseMs(kIdPauseMs);
  return 0;
}

// KVBOOT_Vers's code for each verdict on the version command.
constexpr VerdictCode kVersionCodes[] = {
    {BootVerdict::kNoAnswer, ERR_NO_ANSWER}, {BootVerdict::kStillBusy, ERR_COMM},
    {BootVerdict::kOutOfStep, ERR_COMM},     {BootVerdict::kNotSent, ERR_COMM},
    {BootVerdict::kShortAnswer, ERR_NO_VERSION},
};

// KVBOOT_Reset's code for the wait before the reset command.
constexpr VerdictCode kResetCodes[] = {
    {BootVerdict::kNoAnswer, ERR_NO_ANSWER}, {BootVerdict::kStillBusy, ERR_COMM},
    {BootVerdict::kOutOfStep, ERR_COMM},     {BootVerdict::kNotSent, ERR_COMM},
};

// Sends the version command once the device is ready and reads its answer,
// at most kVersionLength bytes, into `version`; `got` says how many came.
BootVerdict ExchangeVersion(LinkState& link, std::uint8_t (&version)[kVersionLength], std::size_t& got) {
  if (const BootVerdict sent = SendWhenReady(link, &kCmdVersion, 1); sent != BootVerdict::kOk) return sent;
  got = SerialRead(link, version, kVersionLength);
  return got == 0 ? BootVerdict::kShortAnswer : BootVerdict::kOk;
}

}  // namespace

namespace ops {

int OpenBootConnection(LinkState& link, LibraryImage& image, int portNumber, int baud, int processorCode,
                       Pacing pacing) {
  if (AbandonRequested()) return ERR_FAILED;  // a stop still connects: the reset needs the connection
  link.pacing = pacing;
  link.erasedPages.reset();  // what an earlier connection erased may have changed since
  link.processorCode = static_cast<std::uint16_t>(processorCode);  // 1 to 6: the export checked it
  // A rate fixed here stays for later calls only once a connection was made
  // at it: a failed call leaves the rate fixed before it in force.
  const std::int32_t earlierFixedBaud = link.fixedBaud;
  int openingBaud = kDefaultBootBaud;
  if (baud > 0) {
    link.fixedBaud = baud;
    openingBaud = baud;
  }
  // An application-mode port still open is released first.
  int result = OpenPort(link, portNumber, openingBaud, PortSettings::Boot) ? 0 : ERR_PORT;
  if (result == 0) {
    link.targetBaud = openingBaud;
    result = BootSynchronise(link, image);
    if (result != 0) ClosePort(link, true);
  }
  if (result != 0) {
    link.fixedBaud = earlierFixedBaud;
    return result;
  }
  // The boot loader checks the ID anew on every connection.
  SetFlag(link, kStateIdOk, false);
  return 0;
}

int ReadVersion(LinkState& link, char* text) {
  std::uint8_t version[kVersionLength];
  std::size_t got = 0;
  if (const int code = CodeFor(kVersionCodes, ExchangeVersion(link, version, got))) return code;
  std::memcpy(text, version, got);
  text[got] = '\0';
  return 0;
}

int CheckId(LinkState& link) { return BootCheckId(link); }

// Ends the boot connection in every case, so that a device that went away
// (or stopped answering) can be connected again. The reset command goes out
// whenever the port takes it; the result says whether the device was ready
// for it and the command could be sent.
int ResetDevice(LinkState& link) {
  const int notReady = CodeFor(kResetCodes, BootWaitReady(link));
  const bool sent = SerialPurge(link);
  if (sent) SerialWrite(link, &kCmdReset, 1);
  SetFlag(link, kStateBootOpen, false);
  ClosePort(link, false);  // the reset command must still reach the device
  if (sent) PauseMs(kResetPauseMs);
  if (notReady != 0) return notReady;
  return sent ? 0 : ERR_COMM;
}

}  // namespace ops
}  // namespace quillon
