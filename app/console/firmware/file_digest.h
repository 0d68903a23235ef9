// SHA-256 digests as the console shows them: of the firmware's bytes as the
// pass read them (loaded_firmware.h), what the pass history records with
// each pass and what --expect-sha256 holds them to; of a file read for its
// digest alone (a serial number list, the station's look at its file
// before each board).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vintrax::console {

// The SHA-256 of `bytes` as 64 lower-case hexadecimal digits; nothing when
// the platform's implementation failed.
std::optional<std::string> Sha256Text(std::string_view bytes);

// The SHA-256 of the regular file `path` as 64 lower-case hexadecimal
// digits; nothing, with the reason in `error`, when it is no regular file or
// cannot be read to its end.
std::optional<std::string> FileSha256(const std::string& path, std::string& error);

// A digest as --expect-sha256 takes it: 64 hexadecimal digits in either
// case, given back in lower case; nothing for anything else.
std::optional<std::string> DigestOption(const std::string& text);

// "firmware.mot is not the expected file: its SHA-256 is 3f2a..., not 0b1c..."
std::string DigestMismatch(const std::string& path, const std::string& actual, const std::string& expected);

}  // namespace vintrax::console
