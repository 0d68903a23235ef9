/*
 * Computes SHA-256 digests of bytes in memory or of a file read in pieces, and writes them as
 * lower-case hexadecimal text. DigestOption brings a digest given as text to that same form, so
 * two digests can be compared as plain strings. An empty optional means failure, and FileSha256
 * also gives the reason in `error`.
 */
#include "file_digest.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "files.h"
#include "sha256.h"

namespace vintrax::console {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

std::string DigestText(const Sha256::Digest& digest) {
  std::string text;
  for (const std::uint8_t byte : digest) {
    // The high half goes first: the byte 0x3F becomes "3f".
    text += kHexDigits[byte >> 4];
    text += kHexDigits[byte & 0x0F];
  }
  return text;
}

}  // namespace

std::optional<std::string> Sha256Text(std::string_view bytes) {
  Sha256 sha;
  sha.Add(bytes.data(), bytes.size());
  const std::optional<Sha256::Digest> digest = sha.Finish();
  if (!digest) return std::nullopt;
  return DigestText(*digest);
}

std::optional<std::string> FileSha256(const std::string& path, std::string& error) {
  // Only a regular file is opened: a FIFO would block, a device could act.
  if (KindOf(path) != OutputKind::Regular) {
    error = path + " is no regular file";
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path + " cannot be opened: " + std::strerror(errno);
    return std::nullopt;
  }
  Sha256 sha;
  std::vector<char> buffer(1 << 16);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last read usually comes up short and sets the stream's fail state; gcount tells how many
    // bytes did arrive, 0 for an empty file, so old buffer contents are not hashed.
    sha.Add(buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  // The loop ends on a read error as well as at the end of the file. Only the latter proves that
  // the digest covers the whole file.
  if (in.bad() || !in.eof()) {
    error = path + " cannot be read to its end";
    return std::nullopt;
  }
  const std::optional<Sha256::Digest> digest = sha.Finish();
  if (!digest) {
    error = "the system's SHA-256 failed on " + path;
    return std::nullopt;
  }
  return DigestText(*digest);
}

std::optional<std::string> DigestOption(const std::string& text) {
  if (text.size() != 64) return std::nullopt;
  std::string lower;
  for (const char c : text) {
    // The cast matters: isxdigit and tolower are undefined for a negative char.
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return lower;
}

std::string DigestMismatch(const std::string& path, const std::string& actual, const std::string& expected) {
  return path + " is not the expected file: its SHA-256 is " + actual + ", not " + expected;
}

}  // namespace vintrax::console
