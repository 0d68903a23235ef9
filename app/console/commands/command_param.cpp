// vintrax param read and vintrax param write: the device application's
// 1024-byte parameter block, to a file and back.
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "Quillon.h"
#include "command_options.h"
#include "console_command.h"
#include "console_text.h"
#include "console_session.h"
#include "device_library.h"
#include "files.h"
#include "parameter_block.h"
#include "port_targets.h"
#include "ports.h"
#include "processes.h"
#include "status_text.h"

namespace vintrax::console {

namespace {

using quillon::kParameterBlockSize;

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
  ParamCommand(CLI::App& param, bool write);
  bool Chosen() const override { return command_->parsed(); }
  int Run(ConsoleSession& session) override { return write_ ? Write(session) : Read(session); }

 private:
  int Read(ConsoleSession& session);
  int Write(ConsoleSession& session);
  // From the found device to the block moved, one way or the other, and the
  // port closed: the exit code, after saying why when it is not
  // kExitSuccess. While it runs, the first interrupt lets the exchange under
  // way end (it is bounded) and starts no other; a second abandons it.
  int Transfer(ConsoleSession& session, int port, std::vector<unsigned char>& block);
  // What became of the block when the transfer was interrupted, in words.
  std::string InterruptedTransfer(bool sent, int status) const;

  const bool write_;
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
  int found = 0;
  const int status = library.InitFix(&found, port, baud);
  if (status != 0) {
    if (InterruptCatcher::Requested()) return false;
    session.Fail("no device application answered on " + PortLabel(port) + ": VUZA_InitFix returned " +
                 std::to_string(status) + " (" + quillon::StatusName(status) + "): " + quillon::StatusMeaning("VUZA_InitFix", status));
    return false;
  }
  session.Context().out << "Device found on " << PortLabel(found) << ".\n";
  return true;
}

// What a failed VUZA_WritePara means for the block: whether it was sent,
// and whether the device took it.
std::string WhatBecameOfTheBlock(int status) {
  switch (status) {
    case ERR_CHECKSUM:
    case ERR_NOT_OPEN:
      return "nothing was sent: the device keeps its block";
    case ERR_WRITE:
      return "the block was sent, but the device did not acknowledge it in time: whether it stored the block is "
             "unknown";
    case ERR_COMM:
      return "the block was sent, but the device refused it";
    case ERR_NO_ANSWER:
      return "the block was sent, but the device's answer was no single acknowledgement: whether it stored the "
             "block is unknown";
    default:
      return "whether the block was sent is unknown";
  }
}

std::string ParamCommand::InterruptedTransfer(bool sent, int status) const {
  if (!write_) return file_ + " was left as it was";
  if (!sent) return "nothing was sent: the device keeps its block";
  if (status == 0) return "the block had been sent and acknowledged";
  return InterruptCatcher::Abandoned() ? "the block's transfer was cut short: whether the device stored it is unknown"
                                       : WhatBecameOfTheBlock(status);
}

int ParamCommand::Transfer(ConsoleSession& session, int port, std::vector<unsigned char>& block) {
  const std::vector<FileClaim> claims{
      {file_, write_ ? "which this command reads" : "where the block goes"},
      {session.Ports().DevicePath(port), "the port " + PortLabel(port)}};
  const auto trace = session.LineTrace(session.Context().library, trace_, claims);
  InterruptCatcher catcher;
  TracingLibrary library(session.Context().library, session.CallTrace(), session.Verbose());
  bool sent = false;  // the block's command went out
  int status = ERR_FAILED;
  if (OpenApplication(session, library, port, BaudRateOf(baud_))) {
    if (!InterruptCatcher::Requested()) {
      sent = true;
      status = write_ ? library.WritePara(block.data()) : library.ReadPara(block.data());
    }
    library.Close();
  }
  if (InterruptCatcher::Requested() && !(write_ && status == 0 && !InterruptCatcher::Abandoned())) {
    session.Fail("interrupted: " + InterruptedTransfer(sent, status));
    if (!InterruptCatcher::Abandoned()) return kExitFailed;
    session.Fail("interrupted again: the transfer was abandoned at once; the port was closed and given back as it "
                 "was found");
    return InterruptCatcher::AbandonExitCode();
  }
  if (InterruptCatcher::Requested()) {
    session.Message("vintrax: interrupted while the block was under way; the exchange was let end: the device "
                    "acknowledged the block, so it was written");
  }
  if (!sent) return kExitFailed;  // no application answered: said already
  if (status != 0) {
    const char* name = ExportName(write_ ? LibraryCall::WritePara : LibraryCall::ReadPara);
    session.Fail(std::string("the parameter block could not be ") + (write_ ? "written: " : "read: ") + name +
                 " returned " + std::to_string(status) + " (" + quillon::StatusName(status) + "): " +
                 quillon::StatusMeaning(name, status) + "; " +
                 (write_ ? WhatBecameOfTheBlock(status) : file_ + " was left as it was"));
    return kExitFailed;
  }
  return kExitSuccess;
}

int ParamCommand::Read(ConsoleSession& session) {
  const std::string& file = file_;
  const int port = PortNumberOf(session, port_);
  if (port == 0) return kExitUsage;
  // The block goes to a regular file, written beside it and renamed into
  // place: a failed or interrupted read leaves the old file whole. It is
  // readied before the device is touched.
  std::string error;
  const auto output = ReplacedFile::Open(
      file, {{session.Ports().DevicePath(port), "the port " + PortLabel(port)}}, ReplacedFile::Streams::Refused, error);
  if (!output) {
    session.Fail(error + "; the block goes to a regular file");
    return kExitUsage;
  }
  std::vector<unsigned char> block(kParameterBlockSize, 0);
  if (const int code = Transfer(session, port, block); code != kExitSuccess) return code;
  if (!output->Commit(std::string(block.begin(), block.end()), error)) {
    session.Fail(error + "; " + file + " was left as it was");
    return kExitFailed;
  }
  session.Context().out << "Parameter block read into " << EscapeControls(file) << " (1024 bytes, checksum "
                        << Hex4(StoredChecksum(block)) << ").\n"
                        << std::flush;
  return kExitSuccess;
}

int ParamCommand::Write(ConsoleSession& session) {
  const std::string& file = file_;
  // Only a regular file of exactly one block is read: a FIFO or a device
  // would never end, a large file is no block.
  std::vector<unsigned char> block;
  if (std::string error; !ReadExactRegularFile(file, kParameterBlockSize, block, error)) {
    session.Fail(error + "; a parameter block is a file of 1024 bytes");
    return kExitUsage;
  }
  if (seal_) {
    const std::uint16_t sum = BlockChecksum(block);
    block[kParameterBlockSize - 2] = static_cast<unsigned char>(sum & 0xFF);
    block[kParameterBlockSize - 1] = static_cast<unsigned char>(sum >> 8);
  } else if (BlockChecksum(block) != StoredChecksum(block)) {
    session.Fail(file + " fails the block's checksum: bytes 1022-1023 hold " + Hex4(StoredChecksum(block)) +
                 ", bytes 0-1021 sum to " + Hex4(BlockChecksum(block)) + " (--seal writes it)");
    return kExitUsage;
  }
  const int port = PortNumberOf(session, port_);
  if (port == 0) return kExitUsage;
  if (const int code = Transfer(session, port, block); code != kExitSuccess) return code;
  session.Context().out << "Parameter block from " << EscapeControls(file) << " written (checksum "
                        << Hex4(StoredChecksum(block)) << "): the device acknowledged it.\n"
                        << std::flush;
  return kExitSuccess;
}

}  // namespace

std::vector<std::unique_ptr<ConsoleCommand>> AddParamCommands(CLI::App& app) {
  CLI::App* param = app.add_subcommand("param", "Move the device application's 1024-byte parameter block");
  param->require_subcommand(1);
  std::vector<std::unique_ptr<ConsoleCommand>> commands;
  commands.push_back(std::make_unique<ParamCommand>(*param, false));
  commands.push_back(std::make_unique<ParamCommand>(*param, true));
  return commands;
}

}  // namespace vintrax::console
