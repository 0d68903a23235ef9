#include "serial_format.h"

#include <cctype>
#include <charconv>
#include <cstdio>

namespace vintrax::console {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr int kMostDigits = 18;  // what a long long holds in decimal, whatever the digit

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Trimmed(const std::string& text) {
  std::size_t first = 0, last = text.size();
  while (first < last && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
  while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1]))) --last;
  return text.substr(first, last - first);
}

std::optional<int> DigitsOf(const std::string& text) {
  int digits = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), digits);
  if (error != std::errc() || end != text.data() + text.size() || digits < 1 || digits > kMostDigits) {
    return std::nullopt;
  }
  return digits;
}

}  // namespace

std::size_t SerialFormat::Width() const {
  switch (kind) {
    case Kind::Le32:
    case Kind::Be32: return 4;
    case Kind::Le16:
    case Kind::Be16: return 2;
    case Kind::Decimal:
    case Kind::Hexadecimal: return static_cast<std::size_t>(digits);
    case Kind::Bytes: return 0;
  }
  return 0;
}

std::optional<SerialFormat> ParseSerialFormat(const std::string& text) {
  using Kind = SerialFormat::Kind;
  if (text == "le32") return SerialFormat{Kind::Le32};
  if (text == "be32") return SerialFormat{Kind::Be32};
  if (text == "le16") return SerialFormat{Kind::Le16};
  if (text == "be16") return SerialFormat{Kind::Be16};
  if (text == "bytes") return SerialFormat{Kind::Bytes};
  for (const auto& [prefix, kind] : {std::pair{"dec:", Kind::Decimal}, std::pair{"hex:", Kind::Hexadecimal}}) {
    if (text.rfind(prefix, 0) == 0) {
      const std::optional<int> digits = DigitsOf(text.substr(4));
      if (!digits) return std::nullopt;
      return SerialFormat{kind, *digits};
    }
  }
  return std::nullopt;
}

std::string SerialFormatName(const SerialFormat& format) {
  using Kind = SerialFormat::Kind;
  switch (format.kind) {
    case Kind::Le32: return "le32";
    case Kind::Be32: return "be32";
    case Kind::Le16: return "le16";
    case Kind::Be16: return "be16";
    case Kind::Decimal: return "dec:" + std::to_string(format.digits);
    case Kind::Hexadecimal: return "hex:" + std::to_string(format.digits);
    case Kind::Bytes: return "bytes";
  }
  return "";
}

std::optional<SerialNumber> FormatSerialNumber(const SerialFormat& format, long long number, std::string& why) {
  using Kind = SerialFormat::Kind;
  const std::string name = SerialFormatName(format);
  if (!format.Numeric()) {
    why = "--serial-format bytes writes list values, not numbers";
    return std::nullopt;
  }
  if (number < 0) {
    why = "the serial number " + std::to_string(number) + " is below 0";
    return std::nullopt;
  }
  const unsigned long long value = static_cast<unsigned long long>(number);
  unsigned long long limit = 0;  // the highest that fits
  switch (format.kind) {
    case Kind::Le32:
    case Kind::Be32: limit = 0xFFFFFFFFull; break;
    case Kind::Le16:
    case Kind::Be16: limit = 0xFFFFull; break;
    case Kind::Decimal:
      limit = 1;
      for (int i = 0; i < format.digits; ++i) limit *= 10;
      --limit;
      break;
    case Kind::Hexadecimal: limit = format.digits >= 16 ? ~0ull : (1ull << (4 * format.digits)) - 1; break;
    case Kind::Bytes: break;
  }
  if (value > limit) {
    why = "the serial number " + std::to_string(number) + " does not fit --serial-format " + name + " (at most " +
          std::to_string(limit) + ")";
    return std::nullopt;
  }
  SerialNumber serial;
  serial.number = number;
  const std::size_t width = format.Width();
  switch (format.kind) {
    case Kind::Le32:
    case Kind::Le16:
    case Kind::Be32:
    case Kind::Be16: {
      const bool little = format.kind == Kind::Le32 || format.kind == Kind::Le16;
      serial.bytes.resize(width);
      for (std::size_t i = 0; i < width; ++i) {
        const auto byte = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF);
        serial.bytes[little ? i : width - 1 - i] = byte;
      }
      serial.text = std::to_string(number);
      break;
    }
    case Kind::Decimal:
    case Kind::Hexadecimal: {
      const unsigned base = format.kind == Kind::Decimal ? 10 : 16;
      serial.text.assign(width, '0');
      unsigned long long rest = value;
      for (std::size_t i = width; i-- > 0 && rest != 0; rest /= base) serial.text[i] = kHexDigits[rest % base];
      serial.bytes.assign(serial.text.begin(), serial.text.end());
      break;
    }
    case Kind::Bytes: break;
  }
  return serial;
}

std::optional<SerialNumber> ParseSerialBytes(const std::string& given) {
  const std::string text = Trimmed(given);
  if (text.empty()) return std::nullopt;
  char separator = 0;
  if (text.size() > 2 && (text[2] == ':' || text[2] == '-')) separator = text[2];
  SerialNumber serial;
  std::size_t i = 0;
  while (i < text.size()) {
    if (i + 2 > text.size()) return std::nullopt;
    const int high = HexValue(text[i]), low = HexValue(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    serial.bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    if (!serial.text.empty() && separator != 0) serial.text += separator;
    serial.text += kHexDigits[high];
    serial.text += kHexDigits[low];
    i += 2;
    if (separator != 0 && i < text.size()) {
      if (text[i] != separator || i + 1 == text.size()) return std::nullopt;
      ++i;
    }
  }
  return serial;
}

std::optional<SerialNumber> ParseSerialValue(const SerialFormat& format, const std::string& text, std::string& why) {
  if (!format.Numeric()) {
    std::optional<SerialNumber> bytes = ParseSerialBytes(text);
    if (!bytes) why = "--serial-value " + text + " is not hexadecimal bytes (00:1A:2B or 001A2B)";
    return bytes;
  }
  long long number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    why = "--serial-value " + text + " is not a decimal number";
    return std::nullopt;
  }
  return FormatSerialNumber(format, number, why);
}

}  // namespace vintrax::console
