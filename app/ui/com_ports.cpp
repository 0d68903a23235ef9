/*
 * Passes on the openable port numbers, converted to the integer type the port list uses.
 */
#include "com_ports.h"

#include "port_names.h"

namespace vintrax::ui {

std::vector<std::int32_t> EnumerateComPorts() {
  const std::vector<int> numbers = quillon::OpenablePortNumbers();
  return std::vector<std::int32_t>(numbers.begin(), numbers.end());
}

}  // namespace vintrax::ui
