/*
 * Reads a --port text as a bare number, then as COMn, and leaves what remains to the platform's
 * PortForPath. The table overrides the default device of single port numbers; a number it does not
 * hold falls back to the library's naming. PathFunction hands the library the same lookup that the
 * console uses, so both see one mapping.
 */
#include "ports.h"

#include <cctype>

namespace vintrax::console {

namespace {

// The decimal number `text` holds from `from` on, or -1.
int DecimalAt(const std::string& text, std::size_t from) {
  // Six digits at most keep the value within an int; an empty rest is no number either.
  if (from >= text.size() || text.size() - from > 6) return -1;
  int value = 0;
  for (std::size_t i = from; i < text.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool StartsWithCom(const std::string& text) {
  return text.size() > 3 && std::toupper(static_cast<unsigned char>(text[0])) == 'C' &&
         std::toupper(static_cast<unsigned char>(text[1])) == 'O' &&
         std::toupper(static_cast<unsigned char>(text[2])) == 'M';
}

PortChoice Numbered(int number, const std::string& text) {
  PortChoice choice;
  if (number < 1 || number > kHighestPort) {
    choice.error = "port " + text + " is outside 1 to " + std::to_string(kHighestPort);
  } else {
    choice.number = number;
  }
  return choice;
}

}  // namespace

std::string DefaultDevicePath(int number) { return quillon::PortDevicePath(number); }

void PortTable::Name(int number, const std::string& path) {
  // An existing entry is overwritten, so a number has one entry at most and the lookups can stop
  // at the first match.
  for (auto& [known, device] : named_) {
    if (known == number) {
      device = path;
      return;
    }
  }
  named_.emplace_back(number, path);
}

bool PortTable::Holds(int number) const {
  for (const auto& [known, device] : named_) {
    if (known == number) return true;
  }
  return false;
}

std::string PortTable::DevicePath(int number) const {
  for (const auto& [known, device] : named_) {
    if (known == number) return device;
  }
  return DefaultDevicePath(number);
}

quillon::PortPathFunction PortTable::PathFunction() const {
  return [this](int number) { return DevicePath(number); };
}

std::string PortLabel(int number) { return quillon::PortDisplayName(number); }

bool NamesPortNumber(const std::string& text) {
  return DecimalAt(text, 0) >= 0 || (StartsWithCom(text) && DecimalAt(text, 3) >= 0);
}

PortChoice ChoosePort(const std::string& text, PortTable& table) {
  if (text.empty()) return {0, "no port given", {}};
  // 0 counts as a number and is refused by Numbered rather than tried as a path; 1234567 has seven
  // digits and goes on to PortForPath.
  if (const int number = DecimalAt(text, 0); number >= 0) return Numbered(number, text);
  if (StartsWithCom(text)) {
    if (const int number = DecimalAt(text, 3); number >= 0) return Numbered(number, text);
  }
  return PortForPath(text, table);
}

}  // namespace vintrax::console
