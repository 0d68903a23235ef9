/*
 * Turns one read of a firmware file into the digest, the reader's report and the image, all taken
 * from the same string in memory. ReadFirmware fills its result in stages and returns early when
 * the file is refused or the processor is unknown, keeping what was learnt up to then. Running out
 * of memory is different: it replaces the report, the digest and the image gathered so far.
 */
#include "loaded_firmware.h"

#include <cerrno>
#include <new>
#include <string_view>

#include "Quillon.h"
#include "file_digest.h"
#include "firmware_file.h"
#include "processor_table.h"
#include "record_line.h"

namespace vintrax::console {

namespace {

// The whole of an open file, up to the size it had when it was opened.
std::string BytesOf(quillon::FirmwareFile& file) {
  std::string bytes;
  char buffer[64 * 1024];
  while (const std::size_t got = file.Read(buffer, sizeof buffer)) bytes.append(buffer, got);
  return bytes;
}

// What the loader says of a file it had no room to read: unreadable, as the
// library's own load says it.
quillon::LoadReport NoRoom() {
  quillon::LoadReport report;
  report.status = ERR_FILE;
  report.cause = quillon::LoadCause::kCannotOpen;
  report.systemError = ENOMEM;
  return report;
}

}  // namespace

LoadedFirmware ReadFirmware(const std::string& path, int processorCode, const std::string& formatChoice) {
  LoadedFirmware firmware;
  FirmwareCheck& check = firmware.check;
  check.path = path;
  check.processorCode = processorCode;
  // No bytes are at hand yet; this gives a refused file's check a format from the choice alone.
  check.format = FormatOfBytes(formatChoice, {});
  quillon::FirmwareFile file(path.c_str());
  if (!file.IsOpen()) {
    check.info.report = file.Refusal();
    check.info.status = check.info.report.status;
    firmware.digestError = "the loader cannot read " + path;
    return firmware;
  }
  try {
    const std::string bytes = BytesOf(file);
    check.format = FormatOfBytes(formatChoice, bytes);
    firmware.sha256 = Sha256Text(bytes);
    if (!firmware.sha256) firmware.digestError = "the system's SHA-256 failed on " + path;
    const quillon::ProcessorDefinition* processor = quillon::FindProcessor(processorCode);
    // The digest has been taken by now, so it stands even when the processor code is unknown.
    if (processor == nullptr) {
      check.info.status = ERR_PROCESSOR;
      return firmware;
    }
    quillon::TextView text(bytes);
    quillon::ImageRead read = check.format == FileFormat::SRecord ? quillon::ReadSRecordFile(text, *processor)
                                                                  : quillon::ReadIntelHexFile(text, *processor);
    check.info = InfoOfRead(read);
    // InfoOfRead has looked at the read before its image is moved away; a check that did not pass
    // leaves `image` empty.
    if (check.Passed()) firmware.image = std::move(read.image);
  } catch (const std::bad_alloc&) {
    check.info = {};
    check.info.report = NoRoom();
    check.info.status = check.info.report.status;
    firmware.sha256.reset();
    firmware.digestError = "no room to read " + path;
    firmware.image.reset();
  }
  return firmware;
}

}  // namespace vintrax::console
