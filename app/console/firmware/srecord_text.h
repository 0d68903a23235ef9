// Motorola S-records as vintrax writes them: `vintrax read` into a file
// (S2 records with 24-bit addresses, an S8 end, lines ending in "\r\n"), or
// S3 records with 32-bit addresses and an S7 end, with the line end given.
// A data record holds up to 32 bytes; its checksum is the ones' complement
// of the sum of its count, address and data bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vintrax::console {

enum class SRecordAddress {
  Bits24,  // S2 data records, S8 end
  Bits32,  // S3 data records, S7 end
};

class SRecordText {
 public:
  SRecordText(SRecordAddress width, std::string_view lineEnd) : width_(width), lineEnd_(lineEnd) {}

  // The S0 header record, address 0, with `text` as its data.
  void Header(std::string_view text);
  // `n` bytes from `address` on, in records of up to 32 bytes.
  void Data(std::uint32_t address, const std::uint8_t* data, std::size_t n);
  // The end record, address 0.
  void End();

  const std::string& Text() const { return text_; }

 private:
  void Record(char type, std::uint32_t address, int addressBytes, const std::uint8_t* data, std::size_t n);

  SRecordAddress width_;
  std::string lineEnd_;
  std::string text_;
};

}  // namespace vintrax::console
