/*
 * Turns the texts given to --port into checked port numbers and then into targets with a label and
 * a device. Each text is resolved through the session's port table, which remembers the numbers
 * handed out, so the order of resolution matters. A failure is reported through the session at
 * once and ends the work without a result.
 */
#include "port_targets.h"

#include "console_session.h"
#include "ports.h"

namespace vintrax::console {

int PortNumberOf(ConsoleSession& session, const std::string& text) {
  const PortChoice choice = ChoosePort(text, session.Ports());
  if (choice.number == 0) {
    session.Fail("--port: " + choice.error);
    return 0;
  }
  if (const std::string problem = PortDeviceProblem(session.Ports().DevicePath(choice.number)); !problem.empty()) {
    session.Fail("--port " + text + ": " + problem);
    return 0;
  }
  if (session.Verbose() && !choice.note.empty()) session.Message("vintrax: " + choice.note);
  return choice.number;
}

std::optional<std::vector<PortTarget>> PortTargetsOf(ConsoleSession& session, const std::vector<std::string>& texts) {
  // Numbers first, so that a path given beside them is not handed one of them.
  std::vector<int> numbers(texts.size(), 0);
  // With /dev/ttyUSB0 and 1 given, the first round reserves 1, so the path can at best get 2.
  for (const bool paths : {false, true}) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (NamesPortNumber(texts[i]) == paths) continue;
      const int number = PortNumberOf(session, texts[i]);
      if (number == 0) return std::nullopt;
      numbers[i] = number;
      if (texts.size() > 1) session.Ports().Reserve(number);
    }
  }
  std::vector<PortTarget> targets;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    PortTarget target{numbers[i], PortLabel(numbers[i]), session.Ports().DevicePath(numbers[i]), {}};
    for (const PortTarget& earlier : targets) {
      // Two different numbers can still lead to one device.
      if (earlier.number == target.number || SameDevice(earlier.device, target.device)) {
        session.Fail("--port: " + texts[i] + " is " + earlier.label + " (" + earlier.device + ") a second time");
        return std::nullopt;
      }
    }
    targets.push_back(target);
  }
  return targets;
}

}  // namespace vintrax::console
