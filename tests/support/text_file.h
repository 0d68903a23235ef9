// What the console's tests ask of the text a program wrote: whether it holds
// a part, and the whole of a file it wrote.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

namespace quillon::testing {

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The file's bytes as they are; empty when it cannot be read.
inline std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace quillon::testing
