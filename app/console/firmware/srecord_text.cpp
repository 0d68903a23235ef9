/*
 * Builds S-record text by appending to one string. Header, Data and End choose a type digit and an
 * address width, and Record does the encoding for all three, so the records stand in the order of
 * the calls.
 */
#include "srecord_text.h"

#include <algorithm>

namespace vintrax::console {

namespace {

constexpr std::size_t kRecordBytes = 32;
constexpr char kHexDigits[] = "0123456789ABCDEF";

void AppendByte(std::string& out, std::uint32_t byte) {
  out += kHexDigits[(byte >> 4) & 0x0F];
  out += kHexDigits[byte & 0x0F];
}

}  // namespace

void SRecordText::Record(char type, std::uint32_t address, int addressBytes, const std::uint8_t* data,
                         std::size_t n) {
  // The count covers address, data and checksum and is written as two digits: a full S2 record has
  // 3 + 32 + 1 = 36, written 24.
  const auto count = static_cast<std::uint32_t>(addressBytes + n + 1);
  std::uint32_t sum = count;
  text_ += 'S';
  text_ += type;
  AppendByte(text_, count);
  for (int i = addressBytes - 1; i >= 0; --i) {
    const std::uint32_t byte = (address >> (8 * i)) & 0xFF;
    sum += byte;
    AppendByte(text_, byte);
  }
  for (std::size_t i = 0; i < n; ++i) {
    sum += data[i];
    AppendByte(text_, data[i]);
  }
  // An S8 end record has count 4 and three address bytes of 0, so its sum is 4 and its checksum
  // FB.
  AppendByte(text_, ~sum & 0xFF);
  text_ += lineEnd_;
}

void SRecordText::Header(std::string_view text) {
  Record('0', 0, 2, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

void SRecordText::Data(std::uint32_t address, const std::uint8_t* data, std::size_t n) {
  const bool wide = width_ == SRecordAddress::Bits32;
  for (std::size_t at = 0; at < n; at += kRecordBytes) {
    Record(wide ? '3' : '2', address + static_cast<std::uint32_t>(at), wide ? 4 : 3, data + at,
           std::min(kRecordBytes, n - at));
  }
}

void SRecordText::End() {
  const bool wide = width_ == SRecordAddress::Bits32;
  Record(wide ? '7' : '8', 0, wide ? 4 : 3, nullptr, 0);
}

}  // namespace vintrax::console
