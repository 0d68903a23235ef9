// Writing an image as a PNG file: 8-bit RGB, no filter, deflate "stored"
// blocks. Big but simple, and readable by every viewer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace uitest {

// `rgb` holds height rows of width pixels, top row first, three bytes each.
bool WritePng(const std::string& path, std::uint32_t width, std::uint32_t height,
              const std::vector<std::uint8_t>& rgb);

}  // namespace uitest
