#include "library_call.h"

namespace vintrax {

const char* ExportName(LibraryCall call) {
  switch (call) {
    case LibraryCall::InitFix: return "VUZA_InitFix";
    case LibraryCall::Jump: return "KVBOOT_Jump";
    case LibraryCall::Close: return "VUZA_Close";
    case LibraryCall::Init: return "KVBOOT_Init";
    case LibraryCall::Vers: return "KVBOOT_Vers";
    case LibraryCall::IdCheck: return "KVBOOT_IDcheck";
    case LibraryCall::ReadFile: return "KVBOOT_ReadFile";
    case LibraryCall::ProgLength: return "KVBOOT_ProgLength";
    case LibraryCall::Erase: return "KVBOOT_Erase";
    case LibraryCall::Program: return "KVBOOT_Program";
    case LibraryCall::Verify: return "KVBOOT_Verify";
    case LibraryCall::Reset: return "KVBOOT_Reset";
    case LibraryCall::ReadPara: return "VUZA_ReadPara";
    case LibraryCall::WritePara: return "VUZA_WritePara";
    case LibraryCall::ReadPage: return "ReadFlashPage";
    case LibraryCall::EraseBlock: return "EraseBlockHolding";
    case LibraryCall::LoadImage: return "LoadImage";
    case LibraryCall::EraseBlocks: return "EraseBlocks";
    case LibraryCall::ProgramBlocks: return "ProgramBlocks";
  }
  return "?";
}

const char* CodesExport(LibraryCall call) {
  switch (call) {
    case LibraryCall::ReadPage: return "KVBOOT_Read";
    case LibraryCall::EraseBlock:
    case LibraryCall::EraseBlocks: return "KVBOOT_Erase";
    case LibraryCall::ProgramBlocks: return "KVBOOT_Program";
    case LibraryCall::LoadImage: return "KVBOOT_ReadFile";
    default: return ExportName(call);
  }
}

std::optional<LibraryCall> CallNamed(std::string_view exportName) {
  for (const LibraryCall call : kLibraryCalls) {
    if (exportName == ExportName(call)) return call;
  }
  return std::nullopt;
}

}  // namespace vintrax
