// vintrax param read and vintrax param write: the device application's
// 1024-byte parameter block, to a file and back.
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "command_options.h"
#include "console_command.h"
#include "console_session.h"
#include "device_library.h"
#include "files.h"
#include "parameter_block.h"
#include "port_targets.h"
#include "ports.h"

namespace vintrax::console {

namespace {

using quillon::kParameterBlockSize;

// Keeps the low 16 bits, so the text is six characters and its end mark fits: 0x1F gives 0x001F.
std::string Hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", value & 0xFFFF);
  return text;
}

std::uint16_t BlockChecksum(const std::vector<unsigned char>& block) {
  return quillon::ParameterChecksum(block.data(), block.size());
}

std::uint16_t StoredChecksum(const std::vector<unsigned char>& block) {
  return quillon::StoredParameterChecksum(block.data(), kParameterBlockSize);
}

// One of the two: read (`write` false) or write.
class ParamCommand final : public ConsoleCommand {
 public:
  // The options write into this object's members when the command line is parsed, so the object
  // must stay at its address until then; AddParamCommands() holds it by unique_ptr. --seal exists
  // for write alone, so seal_ stays false for read.
  ParamCommand(CLI::App& param, bool write);
  bool Chosen() const override { return command_->parsed(); }
  int Run(ConsoleSession& session) override { return write_ ? Write(session) : Read(session); }

 private:
  int Read(ConsoleSession& session);
  int Write(ConsoleSession& session);
  // From --port to the block moved, one way or the other; the exit code,
  // after saying why when it is not kExitSuccess.
  int Transfer(ConsoleSession& session, std::vector<unsigned char>& block);

  const bool write_;
  // Owned by the parent CLI::App, which must outlive this object.
  CLI::App* command_;
  std::string file_;
  std::string port_;
  std::string baud_ = "auto";
  std::string trace_;
  bool seal_ = false;
};

ParamCommand::ParamCommand(CLI::App& param, bool write)
    : write_(write),
      command_(write ? param.add_subcommand("write", "Send the block in FILE to the device")
                     : param.add_subcommand("read", "Read the block from the device into FILE")) {
  AddFileOption(*command_, file_, write ? "File holding the block (1024 bytes)" : "File to write (1024 bytes)");
  AddPortOption(*command_, port_);
  AddBaudOption(*command_, baud_);
  AddTraceOption(*command_, trace_);
  if (write) {
    command_->add_flag("--seal", seal_, "Write the checksum of bytes 0-1021 into bytes 1022-1023 before sending");
  }
}

// Finds the device's application on `port`; false after saying why not.
bool OpenApplication(ConsoleSession& session, TracingLibrary& library, int port, int baud) {
  // Filled in by the library with the port on which the application answered; the message below
  // shows this number and not the one asked for.
  int found = 0;
  const int status = library.InitFix(&found, port, baud);
  if (status != 0) {
    session.Fail("no device application answered on COM" + std::to_string(port) + ": VUZA_InitFix returned " +
                 std::to_string(status) + " (" + StatusName(status) + "): " + StatusMeaning("VUZA_InitFix", status));
    return false;
  }
  session.Context().out << "Device found on COM" << found << ".\n";
  return true;
}

// Both directions share this path: settle the port, open the trace, find the application, move the
// block, close. The block must already have its full size, because the library gets only a pointer
// to its bytes and no length.
int ParamCommand::Transfer(ConsoleSession& session, std::vector<unsigned char>& block) {
  const int port = PortNumberOf(session, port_);
  // Zero stands for no port; the command ends before the library is set up.
  if (port == 0) return kExitUsage;
  // Declared before the library, so it is destroyed after it and lasts through all of its calls.
  const auto trace = session.LineTrace(
      trace_, {{file_, write_ ? "which this command reads" : "where the block goes"},
               {DevicePath(port), "the port COM" + std::to_string(port)}});
  TracingLibrary library(session.Context().library, session.CallTrace(), session.Verbose());
  if (!OpenApplication(session, library, port, BaudRateOf(baud_))) return kExitFailed;
  const int status = write_ ? library.WritePara(block.data()) : library.ReadPara(block.data());
  // The port is closed before the status is judged, so a failed transfer closes it as well as a
  // good one.
  library.Close();
  if (status != 0) {
    const char* name = ExportName(write_ ? LibraryCall::WritePara : LibraryCall::ReadPara);
    session.Fail(std::string("the parameter block could not be ") + (write_ ? "written: " : "read: ") + name +
                 " returned " + std::to_string(status) + " (" + StatusName(status) + "): " +
                 StatusMeaning(name, status));
    return kExitFailed;
  }
  return kExitSuccess;
}

// The block is fetched before the file is opened, since opening truncates it: when the device does
// not answer or the transfer fails, a file already there keeps its content.
int ParamCommand::Read(ConsoleSession& session) {
  const std::string& file = file_;
  std::vector<unsigned char> block(kParameterBlockSize, 0);
  if (const int code = Transfer(session, block); code != kExitSuccess) return code;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
  // Closing writes out what is still buffered, and a failure then sets the stream's state. The
  // test must therefore follow the close, or a full disk could pass as success.
  out.close();
  if (!out) {
    session.Fail("cannot write " + file + ": " + std::strerror(errno));
    return kExitFailed;
  }
  // The checksum shown is the one stored in the block. Read does not compare it with a computed
  // one, so a block whose checksum does not match is still saved and reported this way.
  session.Context().out << "Parameter block read into " << file << " (1024 bytes, checksum "
                        << Hex4(StoredChecksum(block)) << ").\n"
                        << std::flush;
  return kExitSuccess;
}

// Everything about the file is settled before Transfer() touches the port: a file of the wrong
// size or with a wrong checksum ends with kExitUsage, and the device has been sent nothing.
int ParamCommand::Write(ConsoleSession& session) {
  const std::string& file = file_;
  // Only a regular file of exactly one block is read: a FIFO or a device
  // would never end, a large file is no block.
  std::vector<unsigned char> block;
  if (std::string error; !ReadExactRegularFile(file, kParameterBlockSize, block, error)) {
    session.Fail(error + "; a parameter block is a file of 1024 bytes");
    return kExitUsage;
  }
  // Seals only the copy in memory; FILE stays as it is. The low byte goes first: a sum of 0x1234
  // puts 0x34 into byte 1022 and 0x12 into byte 1023.
  if (seal_) {
    const std::uint16_t sum = BlockChecksum(block);
    block[kParameterBlockSize - 2] = static_cast<unsigned char>(sum & 0xFF);
    block[kParameterBlockSize - 1] = static_cast<unsigned char>(sum >> 8);
  } else if (BlockChecksum(block) != StoredChecksum(block)) {
    session.Fail(file + " fails the block's checksum: bytes 1022-1023 hold " + Hex4(StoredChecksum(block)) +
                 ", bytes 0-1021 sum to " + Hex4(BlockChecksum(block)) + " (--seal writes it)");
    return kExitUsage;
  }
  if (const int code = Transfer(session, block); code != kExitSuccess) return code;
  session.Context().out << "Parameter block from " << file << " written (checksum " << Hex4(StoredChecksum(block))
                        << ").\n"
                        << std::flush;
  return kExitSuccess;
}

}  // namespace

std::vector<std::unique_ptr<ConsoleCommand>> AddParamCommands(CLI::App& app) {
  CLI::App* param = app.add_subcommand("param", "Move the device application's 1024-byte parameter block");
  // Exactly one of read and write must follow "param"; CLI11 refuses the command line otherwise.
  param->require_subcommand(1);
  std::vector<std::unique_ptr<ConsoleCommand>> commands;
  // The flag is `write`: false makes the read command, true the write command. Each registers its
  // own subcommand, and Chosen() later tells which one was parsed.
  commands.push_back(std::make_unique<ParamCommand>(*param, false));
  commands.push_back(std::make_unique<ParamCommand>(*param, true));
  return commands;
}

}  // namespace vintrax::console
