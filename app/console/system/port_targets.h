// The ports that --port names, as the library's session takes them: by port
// number. A device path becomes a number on the way (ChoosePort gives it a
// free number in the command's port table, which the session turns back
// into the path); everything after it works with the number and the device
// it stands for.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vintrax::console {

class ConsoleSession;

struct PortTarget {
  int number = 0;      // the library's port number
  std::string label;   // "COM3"
  std::string device;  // what the library opens for it
  std::vector<std::string> arguments;  // options of this port's child alone (its --trace file)
};

// The port number of one --port, or 0 after saying why there is none.
int PortNumberOf(ConsoleSession& session, const std::string& text);

// The ports of program and verify, in the order given; nothing after
// saying why when one is unusable or two name the same port.
std::optional<std::vector<PortTarget>> PortTargetsOf(ConsoleSession& session, const std::vector<std::string>& texts);

}  // namespace vintrax::console
