// The ID code that the boot loader's ID check asks for. It is a setting: the
// environment variable QUILLON_ID_CODE (14 hexadecimal digits) when it is set,
// otherwise the default fixed when the library was built (seven 0xFF bytes,
// the code of a blank device, unless the build says otherwise). It is never
// logged or shown.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "link_limits.h"

namespace quillon {

using IdCode = std::array<std::uint8_t, kIdCodeLength>;

// The seven bytes of 14 hexadecimal digits, or none when malformed.
std::optional<IdCode> ParseIdCode(std::string_view text);

// The ID code in force, read anew at each call; none when the setting is
// malformed.
std::optional<IdCode> CurrentIdCode();

}  // namespace quillon
