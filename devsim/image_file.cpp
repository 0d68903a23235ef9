/*
 * Turns a firmware file or a text in memory into address-tagged byte chunks for one flash. Raw
 * files are copied as they stand, while S-records and Intel HEX go through the quillon readers,
 * which need the processor definition that ReadRecords looks up by flash base. A refusal comes
 * back as false with a text in `error`, which ReadImageFile prefixes with the path. Both record
 * entry points share ReadRecords, so file and text input are judged alike.
 */
#include "image_file.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "firmware_file.h"
#include "firmware_image.h"
#include "processor_table.h"
#include "record_line.h"

namespace devsim {

namespace {

// The library's definition of the flash that starts at `flashBase`; the two
// M32C/83 codes and the M32C/87 share their flash's extent.
const quillon::ProcessorDefinition* DefinitionFor(std::uint32_t flashBase) {
  // The first code with this base wins, which is enough because only the flash's extent matters
  // here. No match gives null, and ReadRecords turns that into an error.
  for (int code = 1; code <= 6; ++code) {
    const quillon::ProcessorDefinition* definition = quillon::FindProcessor(code);
    if (definition != nullptr && definition->flashBase == flashBase) return definition;
  }
  return nullptr;
}

// Pads to at least six digits, so 0xFFFDF becomes "0x0FFFDF"; a full 32-bit value takes eight and
// still fits the buffer.
std::string Hex6(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%06X", value);
  return text;
}

// The loader's refusal in a few words, with the line or address it names.
std::string Refusal(const quillon::LoadReport& report) {
  std::string text = quillon::LoadCauseText(report.cause);
  if (report.cause == quillon::LoadCause::kOutsideFlash || report.cause == quillon::LoadCause::kTooManyRanges) {
    text += " at " + Hex6(report.address);
  }
  // A missing end record belongs to no single line, so it gets no line prefix. The "line " wording
  // matters beyond the message: ReadImageFile tests for it.
  const bool named = report.line > 0 && report.cause != quillon::LoadCause::kNoEndRecord;
  return named ? "line " + std::to_string(report.line) + ": " + text : text;
}

// Reads records from `source` for the flash at `flashBase`.
bool ReadRecords(quillon::ByteSource& source, ImageFormat format, std::uint32_t flashBase,
                 std::vector<ImageChunk>& chunks, std::string& error) {
  const quillon::ProcessorDefinition* definition = DefinitionFor(flashBase);
  if (definition == nullptr) {
    error = "no processor's flash starts at " + Hex6(flashBase);
    return false;
  }
  const quillon::ImageRead read = format == ImageFormat::IntelHex ? quillon::ReadIntelHexFile(source, *definition)
                                                                  : quillon::ReadSRecordFile(source, *definition);
  // The image is dereferenced only after status 0, and `chunks` is not touched on a refusal.
  if (read.report.status != 0) {
    error = Refusal(read.report);
    return false;
  }
  const quillon::FirmwareImage& image = *read.image;
  for (std::uint32_t r = 0; r < image.rangeCount; ++r) {
    ImageChunk chunk{image.rangeStart[r], {}};
    // rangeEnd is the last address of the range, not one past it, so a range with equal start and
    // end yields one byte.
    for (std::uint32_t address = image.rangeStart[r]; address <= image.rangeEnd[r]; ++address) {
      chunk.bytes.push_back(image.ByteAt(address));
    }
    chunks.push_back(std::move(chunk));
  }
  return true;
}

// Why a file could not be opened for reading.
std::string FileRefusal(const quillon::LoadReport& report) {
  return report.cause == quillon::LoadCause::kCannotOpen ? std::strerror(report.systemError)
                                                         : quillon::LoadCauseText(report.cause);
}

// Reads until Read returns 0. An empty file still yields one chunk, with no bytes, and the length
// is not compared with the flash here.
void ReadRaw(quillon::FirmwareFile& file, std::uint32_t flashBase, std::vector<ImageChunk>& chunks) {
  ImageChunk chunk{flashBase, {}};
  char buffer[16 * 1024];
  for (std::size_t got; (got = file.Read(buffer, sizeof buffer)) > 0;) {
    chunk.bytes.insert(chunk.bytes.end(), buffer, buffer + got);
  }
  chunks.push_back(std::move(chunk));
}

}  // namespace

ImageFormat FormatOfContents(const std::string& path) {
  quillon::FirmwareFile file(path.c_str());
  if (!file.IsOpen()) return ImageFormat::Raw;
  switch (quillon::FirstRecordMark(file)) {
    case quillon::RecordMark::kSRecord: return ImageFormat::SRecord;
    case quillon::RecordMark::kIntelHex: return ImageFormat::IntelHex;
    default: return ImageFormat::Raw;
  }
}

bool ParseImageText(const std::string& text, ImageFormat format, std::uint32_t flashBase,
                    std::vector<ImageChunk>& chunks, std::string& error) {
  if (format != ImageFormat::SRecord && format != ImageFormat::IntelHex) {
    error = "not a text format";
    return false;
  }
  quillon::TextSource source(text);
  return ReadRecords(source, format, flashBase, chunks, error);
}

bool ReadImageFile(const std::string& path, ImageFormat format, std::uint32_t flashBase,
                   std::vector<ImageChunk>& chunks, std::string& error) {
  // An unreadable path resolves to Raw, and the open below then reports the reason. The file is
  // opened afresh there because FormatOfContents used its own handle.
  if (format == ImageFormat::Auto) format = FormatOfContents(path);
  quillon::FirmwareFile file(path.c_str());
  if (!file.IsOpen()) {
    error = "cannot open " + path + ": " + FileRefusal(file.Refusal());
    return false;
  }
  if (format == ImageFormat::Raw) {
    ReadRaw(file, flashBase, chunks);
    return true;
  }
  if (ReadRecords(file, format, flashBase, chunks, error)) return true;
  error = path + (error.rfind("line ", 0) == 0 ? ", " : ": ") + error;
  return false;
}

}  // namespace devsim
