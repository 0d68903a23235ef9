// The firmware file checked with the library's own readers (image_info.h)
// before program or verify touch a device. A file the loader would refuse
// ends the command there, with the loader's account of why, naming the
// line, and no byte goes to any device; with several ports the parent checks
// once, before it starts a child. The check is made on the file's bytes as
// they were read once (loaded_firmware.h), and the pass loads the image the
// check passed: nothing reads the file again.
#pragma once

#include <string>
#include <vector>

#include "console_session.h"
#include "image_info.h"
#include "pass_record.h"
#include "port_targets.h"

namespace vintrax::console {

struct FirmwareCheck {
  std::string path;
  int processorCode = 0;
  FileFormat format = FileFormat::SRecord;
  ImageInfo info;  // the loader's status and report
  bool Passed() const { return info.status == 0; }
};

// "the loader refuses FILE as Motorola S-records for the M16C/62P with -102
// (ERR_CHECKSUM)", and why, in words (DescribeRefusal).
std::string RefusalHeadline(const FirmwareCheck& check);
std::string RefusalReason(const FirmwareCheck& check);

// Says on standard error that the check refused the file, and why, before
// any device was touched.
void SayRefusalBeforeThePass(ConsoleSession& session, const FirmwareCheck& check);

// The records of a pass that the check refused: one per port, "failed" at
// the step that loads the file with the status of its call (KVBOOT_ReadFile
// reads with the same readers), no box, the refusal as the remark.
std::vector<PassRecord> RecordsOfARefusedFile(const PassRecord& base, const std::vector<PortTarget>& ports,
                                              const FirmwareCheck& check);

// The records of a pass refused before it began because the file is not
// the one it must be (`why`: another SHA-256 than --expect-sha256, or none
// to be had): "failed" at the step that loads the file, with ERR_FILE, as
// a pass's own load refuses such a file.
std::vector<PassRecord> RecordsOfAWrongFile(const PassRecord& base, const std::vector<PortTarget>& ports,
                                            const std::string& why);

// What to say when the pass's own load refused `path` after the check had
// passed it.
std::string ChangedWhileThePassRan(const std::string& path);

}  // namespace vintrax::console
