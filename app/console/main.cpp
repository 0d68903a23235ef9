// vintrax: the console front end. Programs a device in the same pass as the
// dialog; see `vintrax --help`.
#include <csignal>
#include <exception>
#include <iostream>

#include "console_app.h"
#include "device_library.h"
#include "display_mode.h"
#include "processes.h"

int main(int argc, char** argv) {
  using namespace vintrax::console;
#ifdef SIGPIPE
  // Output that cannot be written (a closed pipe: vintrax ... | head) never
  // stops a pass half-way; the writes fail and the pass goes on.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  try {
    RememberProgramName(argv[0]);
    // The one library session of this process: every command drives its
    // device through it.
    SessionLibrary library;
    ConsoleContext context{std::cout, std::cerr, library, vintrax::SystemStepClock(),
                           StandardStreamRedraws(false), StandardStreamRedraws(true)};
    return RunVintrax(argc, argv, context);
  } catch (const std::exception& error) {
    std::cerr << "vintrax: internal error: " << error.what() << '\n';
  } catch (...) {
    std::cerr << "vintrax: internal error\n";
  }
  return kExitInternal;
}
