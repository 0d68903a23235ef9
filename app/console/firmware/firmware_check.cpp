/*
 * Turns a firmware file's refusal into what the console reports: two messages through the session,
 * and one failed pass record per port. Both record builders copy `base` and overwrite the port,
 * the device, the outcome and the times, so whatever else the caller set in `base` reaches each
 * record. They differ in the status and the remark: a refused file carries the loader's own
 * status, a wrong file ERR_FILE.
 */
#include "firmware_check.h"

#include <chrono>

#include "Quillon.h"
#include "status_text.h"

namespace vintrax::console {

std::string RefusalHeadline(const FirmwareCheck& check) {
  return "the loader refuses " + check.path + " as " + FormatName(check.format) + " for the " +
         ProcessorName(check.processorCode) + " with " + std::to_string(check.info.status) + " (" +
         quillon::StatusName(check.info.status) + ")";
}

std::string RefusalReason(const FirmwareCheck& check) {
  return DescribeRefusal(check.path, check.processorCode, check.format, check.info);
}

// The message states that no device was touched, so this must run before a port is used.
void SayRefusalBeforeThePass(ConsoleSession& session, const FirmwareCheck& check) {
  session.Fail(RefusalHeadline(check) + "; the pass did not start, no device was touched");
  session.Fail(RefusalReason(check));
}

// Expects a check whose Passed() is false; otherwise the records would say Failed beside status 0.
// Without ports the result is empty.
std::vector<PassRecord> RecordsOfARefusedFile(const PassRecord& base, const std::vector<PortTarget>& ports,
                                              const FirmwareCheck& check) {
  // Taken once before the loop, so the records of all ports carry the same time, and start equals
  // end because nothing ran.
  const auto now = std::chrono::system_clock::now();
  std::vector<PassRecord> records;
  for (const PortTarget& port : ports) {
    PassRecord record = base;
    record.port = port.label;
    record.device = port.device;
    record.result = PassResult::Failed;
    record.failedStep = RunStep::LoadFile;
    // The same readers as the load's call: its status, had the pass made it.
    record.failedCall = LibraryCall::ReadFile;
    record.status = check.info.status;
    record.remark = "refused before any device was touched: " + RefusalReason(check);
    record.start = now;
    record.end = now;
    records.push_back(std::move(record));
  }
  return records;
}

std::vector<PassRecord> RecordsOfAWrongFile(const PassRecord& base, const std::vector<PortTarget>& ports,
                                            const std::string& why) {
  const auto now = std::chrono::system_clock::now();
  std::vector<PassRecord> records;
  for (const PortTarget& port : ports) {
    PassRecord record = base;
    record.port = port.label;
    record.device = port.device;
    record.result = PassResult::Failed;
    record.failedStep = RunStep::LoadFile;
    record.failedCall = LibraryCall::ReadFile;
    record.status = ERR_FILE;
    // `why` is the only trace of the cause in the record, since the status is ERR_FILE whatever
    // was wrong.
    record.remark = "refused before any device was touched: " + why;
    record.start = now;
    record.end = now;
    records.push_back(std::move(record));
  }
  return records;
}

std::string ChangedWhileThePassRan(const std::string& path) {
  return path + " changed while the pass ran: the loader took the whole file before the pass started, and refused "
                "it when the pass loaded it";
}

}  // namespace vintrax::console
