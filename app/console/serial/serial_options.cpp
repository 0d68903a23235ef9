#include "serial_options.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <fstream>
#include <sstream>

#include "file_digest.h"

namespace vintrax::console {

namespace {

std::optional<std::uint32_t> AddressOf(const std::string& text) {
  if (text.empty()) return std::nullopt;
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char* first = text.data() + (hex ? 2 : 0);
  const char* last = text.data() + text.size();
  std::uint32_t address = 0;
  const auto [end, error] = std::from_chars(first, last, address, hex ? 16 : 10);
  if (error != std::errc() || end != last) return std::nullopt;
  return address;
}

}  // namespace

void AddSerialOptions(CLI::App& command, SerialOptions& o, SerialCommand work) {
  const char* group = "Serial numbers";
  command
      .add_option("--serial-at", o.at,
                  "Write a serial number into each board at ADDR (hexadecimal with 0x, or decimal), inside the "
                  "processor's flash; the file must hold 0xFF there or nothing")
      ->type_name("ADDR")
      ->group(group);
  command
      .add_option("--serial-format", o.format,
                  "How the number is written: le32 (default), be32, le16, be16, dec:N (N ASCII decimal digits), "
                  "hex:N (N upper-case hexadecimal digits), or bytes (list values)")
      ->type_name("FORMAT")
      ->group(group);
  if (work != SerialCommand::Verify) {
    command.add_option("--serial-start", o.start, "Number the boards from N on, in the order their passes start")
        ->type_name("N")
        ->group(group);
    command.add_option("--serial-step", o.step, "Count the numbers up by S (default 1)")->type_name("S")->group(group);
    command
        .add_flag("--serial-from-history", o.fromHistory,
                  "Take each number from the pass history (needs --history), once across runs and stations; "
                  "from --serial-start (default 1) when it has handed out none")
        ->group(group);
    command
        .add_option("--serial-list", o.list,
                    "Take the values from FILE, one per line as hexadecimal bytes (00:1A:2B:3C:4D:5E or "
                    "001A2B3C4D5E), each once, in order; with --history across runs and stations")
        ->type_name("FILE")
        ->group(group);
  }
  command
      .add_option("--serial-value", o.value,
                  work == SerialCommand::Verify
                      ? "The serial number the board must hold (a number, or hexadecimal bytes with --serial-format "
                        "bytes): the flash is compared with the file as patched for it"
                      : "Write this one value (a number, or hexadecimal bytes with --serial-format bytes)")
      ->type_name("V")
      ->group(group);
  // How a station hands each pass child its number; not for users.
  if (work == SerialCommand::Program) command.add_flag("--serial-by-parent", o.byParent)->group("");
}

std::size_t SerialPlan::Width() const {
  if (format.Numeric()) return format.Width();
  std::size_t width = given ? given->bytes.size() : 0;
  for (const SerialListLine& line : list) width = std::max(width, line.value.bytes.size());
  return width;
}

std::optional<std::vector<SerialListLine>> ParseSerialList(const std::string& text, const std::string& name,
                                                           std::string& error) {
  std::vector<SerialListLine> lines;
  std::istringstream in(text);
  long long number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    std::optional<SerialNumber> value = ParseSerialBytes(line);
    if (!value) {
      error = name + ", line " + std::to_string(number) + ": \"" + line +
              "\" is not a value in hexadecimal bytes (00:1A:2B:3C:4D:5E or 001A2B3C4D5E)";
      return std::nullopt;
    }
    lines.push_back({number, std::move(*value)});
  }
  if (lines.empty()) {
    error = name + " holds no value";
    return std::nullopt;
  }
  return lines;
}

std::optional<SerialPlan> CheckSerialOptions(const SerialOptions& o, SerialCommand work, bool history,
                                             std::string& error) {
  error.clear();
  const bool anyGiven = !o.at.empty() || !o.format.empty() || o.start || o.step || o.fromHistory || !o.list.empty() ||
                        !o.value.empty() || o.byParent;
  if (!anyGiven) return std::nullopt;
  if (o.at.empty()) {
    error = "the serial-number options need --serial-at ADDR: where the number goes";
    return std::nullopt;
  }
  SerialPlan plan;
  const std::optional<std::uint32_t> address = AddressOf(o.at);
  if (!address) {
    error = "--serial-at " + o.at + " is not an address (0x0FF800, or decimal)";
    return std::nullopt;
  }
  plan.address = *address;
  const int sources = (o.start && !o.fromHistory ? 1 : 0) + (o.fromHistory ? 1 : 0) + (!o.list.empty() ? 1 : 0) +
                      (!o.value.empty() ? 1 : 0) + (o.byParent ? 1 : 0);
  if (sources != 1) {
    error = work == SerialCommand::Verify
                ? "--serial-at needs --serial-value V: the number the board must hold"
                : "--serial-at needs exactly one source of numbers: --serial-start N, --serial-from-history, "
                  "--serial-list FILE or --serial-value V";
    return std::nullopt;
  }
  if (o.step && (!o.list.empty() || !o.value.empty() || o.byParent)) {
    error = "--serial-step counts numbers; it does not go with --serial-list or --serial-value";
    return std::nullopt;
  }
  plan.source = o.byParent         ? SerialSourceKind::Parent
                : o.fromHistory    ? SerialSourceKind::History
                : !o.list.empty()  ? SerialSourceKind::List
                : !o.value.empty() ? SerialSourceKind::Given
                                   : SerialSourceKind::Counted;
  if (plan.source == SerialSourceKind::Given && work == SerialCommand::Station) {
    error = "--serial-value writes one value; a station numbers its boards with --serial-start, "
            "--serial-from-history or --serial-list";
    return std::nullopt;
  }
  if (plan.source == SerialSourceKind::History && !history) {
    error = "--serial-from-history needs --history (or the setting VINTRAX_HISTORY)";
    return std::nullopt;
  }
  const std::string formatText = !o.format.empty() ? o.format : plan.source == SerialSourceKind::List ? "bytes" : "le32";
  const std::optional<SerialFormat> format = ParseSerialFormat(formatText);
  if (!format) {
    error = "--serial-format " + formatText + " is none of le32, be32, le16, be16, dec:N, hex:N (N from 1 to 18), bytes";
    return std::nullopt;
  }
  plan.format = *format;
  if (plan.source == SerialSourceKind::List && plan.format.Numeric()) {
    error = "--serial-list holds values in bytes: give --serial-format bytes or leave it out";
    return std::nullopt;
  }
  if ((plan.source == SerialSourceKind::Counted || plan.source == SerialSourceKind::History) && !plan.format.Numeric()) {
    error = "--serial-format bytes is for --serial-list and --serial-value; numbers take le32, be32, le16, be16, "
            "dec:N or hex:N";
    return std::nullopt;
  }
  plan.start = o.start.value_or(1);
  plan.step = o.step.value_or(1);
  if (plan.step < 1) {
    error = "--serial-step must be 1 or more";
    return std::nullopt;
  }
  if (plan.source == SerialSourceKind::Counted || plan.source == SerialSourceKind::History) {
    std::string why;
    if (!FormatSerialNumber(plan.format, plan.start, why)) {
      error = "--serial-start: " + why;
      return std::nullopt;
    }
  }
  if (plan.source == SerialSourceKind::Given) {
    std::string why;
    plan.given = ParseSerialValue(plan.format, o.value, why);
    if (!plan.given) {
      error = why;
      return std::nullopt;
    }
  }
  if (plan.source == SerialSourceKind::List) {
    plan.listPath = o.list;
    std::ifstream in(o.list, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in || in.bad()) {
      error = "--serial-list: cannot read " + o.list;
      return std::nullopt;
    }
    std::optional<std::vector<SerialListLine>> lines = ParseSerialList(text.str(), o.list, error);
    if (!lines) return std::nullopt;
    plan.list = std::move(*lines);
    std::string why;
    const std::optional<std::string> digest = FileSha256(o.list, why);
    if (!digest) {
      error = "--serial-list: " + why;
      return std::nullopt;
    }
    plan.listSha256 = *digest;
  }
  return plan;
}

std::vector<std::string> SerialChildArguments(const SerialPlan& plan, const SerialNumber& number) {
  return {"--serial-at", std::to_string(plan.address), "--serial-format", SerialFormatName(plan.format),
          "--serial-value", number.number ? std::to_string(*number.number) : number.text};
}

std::optional<SerialNumber> SerialCounter::Take(std::string& error) {
  if (plan_.source == SerialSourceKind::Given) return plan_.given;
  if (plan_.source == SerialSourceKind::Parent) {
    error = "the station did not hand out a serial number";
    return std::nullopt;
  }
  if (plan_.source == SerialSourceKind::List) {
    if (listed_ >= plan_.list.size()) {
      error = "--serial-list " + plan_.listPath + " has no value left (" + std::to_string(plan_.list.size()) +
              " used)";
      return std::nullopt;
    }
    return plan_.list[listed_++].value;
  }
  std::optional<SerialNumber> number = FormatSerialNumber(plan_.format, next_, error);
  if (number) next_ += plan_.step;
  return number;
}

std::string SerialCounter::Next() const {
  if (plan_.source == SerialSourceKind::List) {
    return listed_ < plan_.list.size() ? "line " + std::to_string(plan_.list[listed_].line) : "none";
  }
  std::string why;
  const std::optional<SerialNumber> number = FormatSerialNumber(plan_.format, next_, why);
  return number ? number->text : std::to_string(next_);
}

}  // namespace vintrax::console
