#include "console_app.h"

#include <CLI/CLI.hpp>

#include <cstdlib>

#include <memory>
#include <vector>

#include "console_command.h"
#include "console_session.h"
#include "exit_status_text.h"

namespace vintrax::console {

namespace {

// The compiler joins the pieces into one text, so a line ends only where a piece holds \n. CLI11
// prints it ahead of the options in the main help.
const char kDescription[] =
    "vintrax - the console front end of KIVO_Vintrax: programs the flash of an M16C/M32C device\n"
    "over a serial port with the Quillon library, in the same pass as the dialog.";

// The widest line of the footer, as the text above it.
constexpr std::size_t kFooterWidth = 100;

const char kFooter[] =
    "Examples:\n"
    "  vintrax program firmware.mot --port 3                    program an M16C/62P on COM3\n"
    "  vintrax program firmware.mot --port /dev/ttyUSB0 --processor M32C87 --baud 115200\n"
    "  vintrax program firmware.mot --port 3 --boot-mode        the device already runs its boot loader\n"
    "  vintrax program firmware.mot --port 3 --port 4 --port 7  three devices at once, one summary\n"
    "  vintrax program firmware.mot --port 3 --json run.json    and a record of the pass in JSON\n"
    "  vintrax program firmware.hex --port 3 --format ihex      an Intel HEX file (auto knows it by its ':')\n"
    "  vintrax verify firmware.mot --port 3                     compare the flash with the file, write nothing\n"
    "  vintrax info firmware.mot --processor M32C83_5           how the library loads the file (no device)\n"
    "  vintrax ports                                            the ports that can be opened now\n"
    "  vintrax param read block.bin --port 3                    save the device's 1024-byte parameter block\n"
    "  vintrax param write block.bin --port 3 --seal            send it back, with its checksum written in\n"
    "  vintrax program firmware.mot --port 3 --trace line.txt   and the library's trace of the serial line\n"
    "  vintrax station firmware.mot --port 3 --port 4 --history passes.db\n"
    "                                                           a production station: every board that comes to\n"
    "                                                           COM3 or COM4 is programmed once and recorded\n"
    "  vintrax program firmware.mot --port 3 --expect-sha256 3f2a...   only the file with this SHA-256\n"
    "  vintrax program firmware.mot --port 3 --port 4 --serial-at 0x0FF800 --serial-format dec:6 --serial-start 1000\n"
    "                                                           001000 into the board on COM3, 001001 on COM4\n"
    "  vintrax station firmware.mot --port 3 --history passes.db --serial-at 0x0FF800 --serial-from-history\n"
    "                                                           each board a number the history hands out once\n"
    "  vintrax read --port 3 --out backup.mot                  the whole flash into S-records (blank pages left out)\n"
    "  vintrax read --port 3 --out boot.bin --range 0FF000:0FFFFF --fast   one block, raw\n"
    "  vintrax erase --port 3 --block 0F4000                   erase the block holding 0x0F4000, check it reads blank\n"
    "  vintrax erase --port 3 --port 4 --all                   erase every block of two devices\n"
    "  vintrax blank-check --port 3                            exit 0 when every byte reads 0xFF\n"
    "  vintrax program firmware.mot --port 3 --preverify       write only the blocks that differ from the file\n"
    "\n"
    "Ports are numbered from 1 like COM ports. On Linux port n is QUILLON_COM<n> when that is set,\n"
    "otherwise /dev/ttyS<n-1>; a device path given to --port becomes a free port number this way.\n"
    "The ID code the check sends is QUILLON_ID_CODE (14 hexadecimal digits) when set.\n"
    "\n"
    "--format auto (the default) reads FILE up to its first line that is not blank: S and a digit is\n"
    "Motorola S-records, ':' is Intel HEX. program and verify check the whole file before they touch a\n"
    "device: every line must be blank or a whole record up to the end record, and only blank lines\n"
    "may follow it; a file without a data byte, without an end record or with a bad line is refused,\n"
    "naming the line (vintrax info says the same).\n"
    "\n"
    "program and verify take --port more than once to work on several devices at the same time, each\n"
    "in a process of its own; every log line then starts with its port (COM3| ...), and a summary\n"
    "table ends the output. --json FILE writes one record per port ('-': standard output, and\n"
    "everything else goes to standard error).\n"
    "\n"
    "vintrax station waits on every port for a board (the application's probe; with --boot-mode the\n"
    "boot loader's synchronisation), programs it, shows PASS or FAIL and waits for the board to be\n"
    "taken off before it takes the next: a board that stays is never programmed twice. Ctrl-C ends it.\n"
    "--history FILE|postgresql://... (program, verify, station; else VINTRAX_HISTORY) records every\n"
    "pass with the file's SHA-256; --expect-sha256 refuses any other file before a device is touched.\n"
    "\n"
    "--serial-at ADDR (program, verify, station) writes a number of its own into each board: counted\n"
    "(--serial-start N), handed out once by the history (--serial-from-history), or a list's values\n"
    "(--serial-list FILE); verify takes --serial-value V. The file never changes: each pass loads a\n"
    "patched copy. Where the file has data at ADDR it must be 0xFF, or nothing is touched.\n"
    "\n"
    "read, erase and blank-check take the way into the boot loader of a pass (probe, boot entry,\n"
    "synchronisation, version, ID check), its --processor, --baud, --boot-mode, --fast, --trace and --json,\n"
    "and its endings. read writes --out under a temporary name beside it and puts it in place only once\n"
    "the last page was read and the device reset; its format is --format, else the extension (.mot .srec\n"
    ".s28 S-records with S2 and S8, .hex .ihex Intel HEX with type 04 addresses, .bin raw); pages that\n"
    "hold only 0xFF are left out of S-records and Intel HEX unless --keep-blank. erase reads each block\n"
    "back after its erase and fails (exit 1) naming a block that holds data. blank-check exits 1 with the\n"
    "number of pages holding data and the first address that does. --range START:END is hexadecimal,\n"
    "END included. program --preverify reads the file's pages first: a device that holds the file is\n"
    "neither erased nor written; otherwise only the blocks that differ are erased and written, and every\n"
    "page of the file is verified.\n"
    "\n"
    "--trace FILE (program, verify, param, read, erase, blank-check) has the library write every byte\n"
    "on the serial line, each way, with its time in ms, the line's speed and the library call, and\n"
    "every open, close, speed change and purge; the ID code shows as **. With several ports --trace\n"
    "names a folder that exists, and each port gets a file inside it: --trace traces/ gives\n"
    "traces/COM3.txt, ... A FILE that cannot be written (or is the port, the firmware or the --json\n"
    "record) is warned about once, and the pass runs without a trace. Other programs (the dialog) get\n"
    "the same trace with the environment variable QUILLON_TRACE=FILE.\n"
    "\n";

// While it lives, `library` opens for each port number what `ports` names;
// then the library's own default again.
class PortPathsInForce {
 public:
  PortPathsInForce(DeviceLibrary& library, const PortTable& ports) : library_(library) {
    library_.SetPortPath(ports.PathFunction());
  }
  ~PortPathsInForce() { library_.SetPortPath({}); }
  PortPathsInForce(const PortPathsInForce&) = delete;
  PortPathsInForce& operator=(const PortPathsInForce&) = delete;

 private:
  DeviceLibrary& library_;
};

}  // namespace

int RunVintrax(int argc, const char* const* argv, ConsoleContext& context) {
  CLI::App app{kDescription, "vintrax"};
  // The exit codes and signals last, from their table (exit_codes.h).
  app.footer(std::string(kFooter) + ExitStatusHelp(kFooterWidth));
  app.require_subcommand(1);
  app.fallthrough();
  bool verbose = false;
  app.add_flag("-v,--verbose", verbose, "Show every library call with its status, in words, on standard error");
  // A parent names the device of its child's port (N=PATH); not for users.
  std::vector<std::string> portDevices;
  app.add_option("--port-device", portDevices)->group("")->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);

  std::vector<std::unique_ptr<ConsoleCommand>> commands;
  commands.push_back(AddPassCommand(app, RunWork::Program));
  commands.push_back(AddPassCommand(app, RunWork::Verify));
  commands.push_back(AddInfoCommand(app));
  commands.push_back(AddPortsCommand(app));
  for (auto& command : AddParamCommands(app)) commands.push_back(std::move(command));
  commands.push_back(AddHistoryCommand(app));
  commands.push_back(AddStationCommand(app));
  commands.push_back(AddBoardWatchCommand(app));
  commands.push_back(AddReadCommand(app));
  commands.push_back(AddEraseCommand(app));
  commands.push_back(AddBlankCheckCommand(app));

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int code = app.exit(error, context.out, context.err);
    return code == 0 ? kExitSuccess : kExitUsage;
  }

  ConsoleSession session(context, verbose);
  for (const std::string& named : portDevices) {
    const std::size_t equals = named.find('=');
    const int number = equals == std::string::npos ? 0 : std::atoi(named.substr(0, equals).c_str());
    if (number < 1 || number > kHighestPort) {
      session.Fail("--port-device takes N=PATH, not " + named);
      return kExitUsage;
    }
    session.Ports().Name(number, named.substr(equals + 1));
  }
  // The library's session opens what this command's ports stand for.
  const PortPathsInForce paths(context.library, session.Ports());
  for (const auto& command : commands) {
    if (command->Chosen()) return command->Run(session);
  }
  return kExitUsage;
}

}  // namespace vintrax::console
