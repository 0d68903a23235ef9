#include "address_text.h"

#include <cstdio>

namespace vintrax {

std::string AddressText(std::uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%06X", static_cast<unsigned>(address));
  return text;
}

}  // namespace vintrax
