// An address of the flash as the console, the records and the history
// write it.
#pragma once

#include <cstdint>
#include <string>

namespace vintrax {

// "0x0FF800": six hexadecimal digits or more, upper case.
std::string AddressText(std::uint32_t address);

}  // namespace vintrax
