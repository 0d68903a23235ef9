// Writes the manual page's EXIT STATUS and SIGNALS sections, made from
// vintrax's table of exit codes and signals, into the file it is given, for
// help2man --include (cmake/manpages.cmake). A build tool, never installed.
//   vintrax-exit-status-man OUTPUT
#include <fstream>
#include <iostream>

#include "exit_status_text.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: vintrax-exit-status-man OUTPUT\n";
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << vintrax::console::ExitStatusManSections();
  out.close();
  if (!out) {
    std::cerr << "vintrax-exit-status-man: cannot write " << argv[1] << '\n';
    return 1;
  }
  return 0;
}
