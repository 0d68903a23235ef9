// The library's exports that the front ends call, and the session's calls
// beyond them (session_calls.h), by a typed identity, so that a decorator or
// a test double can tell one call from another without comparing names.
#pragma once

#include <optional>
#include <string_view>

namespace vintrax {

enum class LibraryCall {
  InitFix,     // VUZA_InitFix
  Jump,        // KVBOOT_Jump
  Close,       // VUZA_Close
  Init,        // KVBOOT_Init
  Vers,        // KVBOOT_Vers
  IdCheck,     // KVBOOT_IDcheck
  ReadFile,    // KVBOOT_ReadFile
  ProgLength,  // KVBOOT_ProgLength
  Erase,       // KVBOOT_Erase
  Program,     // KVBOOT_Program
  Verify,      // KVBOOT_Verify
  Reset,       // KVBOOT_Reset
  ReadPara,    // VUZA_ReadPara
  WritePara,   // VUZA_WritePara
  // The session's calls beyond the exports.
  ReadPage,       // ReadFlashPage: one page of the flash
  EraseBlock,     // EraseBlockHolding: the block that holds an address
  LoadImage,      // LoadImage: an image held in memory
  EraseBlocks,    // EraseBlocks: the blocks of a mask, of the loaded image
  ProgramBlocks,  // ProgramBlocks: the loaded image's pages in the blocks of a mask
};

// Every call, in the order of the enumeration.
inline constexpr LibraryCall kLibraryCalls[] = {
    LibraryCall::InitFix,  LibraryCall::Jump,       LibraryCall::Close,      LibraryCall::Init,       LibraryCall::Vers,
    LibraryCall::IdCheck,  LibraryCall::ReadFile,   LibraryCall::ProgLength, LibraryCall::Erase,      LibraryCall::Program,
    LibraryCall::Verify,   LibraryCall::Reset,      LibraryCall::ReadPara,   LibraryCall::WritePara,  LibraryCall::ReadPage,
    LibraryCall::EraseBlock, LibraryCall::LoadImage, LibraryCall::EraseBlocks, LibraryCall::ProgramBlocks,
};

// The export's name as the library's header spells it ("KVBOOT_IDcheck"),
// or the session call's ("ReadFlashPage"): the call's token too, since
// those names never change.
const char* ExportName(LibraryCall call);
// The export whose status codes the call returns, for their meaning in
// words: the call's own for an export, and for a session's call the export
// whose work it does ("KVBOOT_Read" for ReadFlashPage).
const char* CodesExport(LibraryCall call);
// The call whose export ExportName names so; nothing for any other text.
std::optional<LibraryCall> CallNamed(std::string_view exportName);

}  // namespace vintrax
