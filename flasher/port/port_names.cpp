/*
 * Finds usable ports by trying every number's device in turn, so gaps in the numbering do no harm.
 */
#include "port_names.h"

namespace quillon {

std::string PortDisplayName(int number) { return "COM" + std::to_string(number); }

std::vector<int> OpenablePortNumbers() {
  std::vector<int> numbers;
  for (int n = 1; n <= kHighestPort; ++n) {
    if (PortOpensNow(PortDevicePath(n))) numbers.push_back(n);
  }
  return numbers;
}

}  // namespace quillon
