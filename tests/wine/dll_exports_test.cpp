// Loads Quillon.dll the way a caller binds it: by name, each export looked up
// by its plain name. Checks that all 22 resolve, that a few exports answer
// their precondition codes through the pointers, and the version resource.
//
// Prints one line per check and "N passed, N failed" at the end; the exit
// status is 0 only when every check passed.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Quillon.h"

namespace {

int passed = 0;
int failed = 0;

// Counts and prints but never stops the run, so callers must guard for themselves whatever depends
// on a failed check.
void Check(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "PASS" : "FAIL", what.c_str());
  (ok ? passed : failed)++;
}

// These are undecorated names; an export that carried a calling convention's decoration would not
// be found under them.
constexpr const char* kExports[] = {
    "VUZA_Init",        "VUZA_InitFix",      "VUZA_Close",     "VUZA_ReadPara",  "VUZA_WritePara",
    "KVBOOT_Jump",      "KVBOOT_Init",       "KVBOOT_SetDev",  "KVBOOT_Vers",    "KVBOOT_IDcheck",
    "KVBOOT_Reset",     "KVBOOT_State",      "KVBOOT_ReadFile", "KVBOOT_ProgLength", "KVBOOT_AdrArea",
    "KVBOOT_BufLenAdr", "KVBOOT_BlkBel",     "KVBOOT_Erase",   "KVBOOT_Program", "KVBOOT_Read",
    "KVBOOT_Verify",    "KVBOOT_ErPrVer",
};

// Nothing compares `Function` with the real export, so the caller must give the exact signature
// and calling convention. A name that is not found comes back as null.
template <typename Function>
Function Bind(HMODULE library, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

// Reads one string of the version resource's 040904b0 table.
std::string VersionString(const std::vector<char>& info, const char* name) {
  const std::string path = std::string("\\StringFileInfo\\040904b0\\") + name;
  void* value = nullptr;
  UINT length = 0;
  // `value` points into `info` and is copied into the returned string. "<missing>" equals none of
  // the expected texts, so an absent entry fails its check and shows in the log.
  if (!VerQueryValueA(info.data(), path.c_str(), &value, &length) || value == nullptr) return "<missing>";
  return std::string(static_cast<const char*>(value));
}

void CheckVersionResource(const char* path) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
  Check(size > 0, "version resource present");
  // Without a size there is no buffer to query, so the remaining checks are left out after this
  // one FAIL.
  if (size == 0) return;
  // Must outlive `fixed` and `translation`, which point into this buffer.
  std::vector<char> info(size);
  if (!GetFileVersionInfoA(path, 0, size, info.data())) {
    Check(false, "version resource readable");
    return;
  }
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  const bool haveFixed = VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length) && fixed;
  Check(haveFixed, "fixed version info");
  if (haveFixed) {
    // MAKELONG takes the low word first: MAKELONG(6, 1) is 0x00010006, major 1 and minor 6, and
    // MAKELONG(0, 2) is build 2, revision 0.
    Check(fixed->dwFileVersionMS == MAKELONG(6, 1) && fixed->dwFileVersionLS == MAKELONG(0, 2), "file version 1.6.2.0");
    Check(fixed->dwProductVersionMS == MAKELONG(6, 1) && fixed->dwProductVersionLS == MAKELONG(0, 2),
          "product version 1.6.2.0");
  }
  const struct {
    const char* name;
    const char* value;
  } kStrings[] = {
      {"CompanyName", "KIVO"},
      {"FileDescription", "Quillon flash programming library"},
      {"FileVersion", "1.6.2.0"},
      {"ProductVersion", "1.6.2.0"},
      {"ProductName", "Quillon"},
      {"OriginalFilename", "Quillon.dll"},
      {"InternalName", "Quillon"},
      {"Comments", "with fix baud possible"},
  };
  for (const auto& entry : kStrings) {
    const std::string value = VersionString(info, entry.name);
    Check(value == entry.value, std::string(entry.name) + " is \"" + entry.value + "\" (got \"" + value + "\")");
  }
  WORD* translation = nullptr;
  length = 0;
  // Four bytes are one pair of WORDs, language and code page; both are read below, so a shorter
  // value must not pass.
  const bool haveTranslation =
      VerQueryValueA(info.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length) &&
      translation != nullptr && length >= 4;
  // The same pair names the string table: 0x0409 is the language and 1200 is 0x04b0, hence
  // "040904b0".
  Check(haveTranslation && translation[0] == 0x409 && translation[1] == 1200, "translation 0x409, 1200");
}

}  // namespace

int main() {
  const HMODULE library = LoadLibraryA("Quillon.dll");
  Check(library != nullptr, "LoadLibraryA(\"Quillon.dll\")");
  if (library == nullptr) {
    std::printf("%d passed, %d failed\n", passed, failed);
    return 1;
  }

  // Every name is tried even after a miss, so one run lists all exports that are lacking.
  for (const char* name : kExports) Check(GetProcAddress(library, name) != nullptr, std::string("export ") + name);

  // Precondition codes with no port, no boot connection and no image.
  const auto close = Bind<int (*)(void)>(library, "VUZA_Close");
  const auto erase = Bind<int (*)(void)>(library, "KVBOOT_Erase");
  const auto blockMask = Bind<int (*)(short*)>(library, "KVBOOT_BlkBel");
  const auto readFile = Bind<int (*)(const char*, int)>(library, "KVBOOT_ReadFile");
  const auto state = Bind<int (*)(short*)>(library, "KVBOOT_State");
  // A missing export has already been counted as a FAIL above; the null tests only keep the
  // program from calling it. These calls rely on a freshly loaded library in which nothing has
  // been opened yet.
  if (close != nullptr) Check(close() == ERR_FAILED, "VUZA_Close() with no port is ERR_FAILED (-1)");
  if (erase != nullptr) Check(erase() == ERR_NO_ID, "KVBOOT_Erase() with no ID check is ERR_NO_ID (-112)");
  if (blockMask != nullptr) {
    // A start value other than 0 proves that the call itself wrote the zero.
    short mask = 0x5a5a;
    const int status = blockMask(&mask);
    Check(status == 0 && mask == 0, "KVBOOT_BlkBel(&m) is 0 with m == 0");
  }
  // The missing boot connection is what gets reported, whatever the file name is.
  if (readFile != nullptr) Check(readFile("x", 0) == ERR_NO_BOOT, "KVBOOT_ReadFile(\"x\", 0) is ERR_NO_BOOT (-111)");
  if (state != nullptr) {
    // Here the marker has to survive: a refused call must leave the caller's variable alone.
    short flags = 0x1234;
    const int status = state(&flags);
    Check(status == ERR_NO_IMAGE && flags == 0x1234, "KVBOOT_State with no image is ERR_NO_IMAGE, output untouched");
  }

  char path[MAX_PATH] = {};
  // Asks for the path of the loaded module, so the resource is read from the very file the loader
  // picked.
  if (GetModuleFileNameA(library, path, MAX_PATH) > 0) CheckVersionResource(path);

  // Comes last because the function pointers bound above are invalid once the library is unloaded.
  Check(FreeLibrary(library) != FALSE, "FreeLibrary");
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
