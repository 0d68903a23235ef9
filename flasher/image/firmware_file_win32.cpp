#include <windows.h>

#include "firmware_file.h"

namespace quillon {

namespace {
HANDLE ToHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
}  // namespace

FirmwareFile::FirmwareFile(const char* path) {
  if (path == nullptr) {
    Refuse(LoadCause::kCannotOpen, ERROR_INVALID_PARAMETER);
    return;
  }
  // A directory does not open this way (it fails as access denied, so it is
  // told apart first); a pipe or a character device does, and is told apart
  // by its file type.
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    Refuse(LoadCause::kNotRegularFile, 0);
    return;
  }
  const HANDLE handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    Refuse(LoadCause::kCannotOpen, static_cast<int>(GetLastError()));
    return;
  }
  LARGE_INTEGER size{};
  LoadCause why = LoadCause::kLoaded;
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileSizeEx(handle, &size) || size.QuadPart < 0) {
    why = LoadCause::kNotRegularFile;
  } else {
    why = SizeRefusal(static_cast<std::uint64_t>(size.QuadPart));
  }
  if (why != LoadCause::kLoaded) {
    CloseHandle(handle);
    Refuse(why, 0, size.QuadPart > 0 ? static_cast<std::uint64_t>(size.QuadPart) : 0);
    return;
  }
  handle_ = reinterpret_cast<std::intptr_t>(handle);
  remaining_ = static_cast<std::uint64_t>(size.QuadPart);
}

FirmwareFile::~FirmwareFile() {
  if (IsOpen()) CloseHandle(ToHandle(handle_));
}

std::size_t FirmwareFile::Read(char* buffer, std::size_t n) {
  if (!IsOpen() || remaining_ == 0) return 0;
  const std::uint64_t wanted64 = n < remaining_ ? n : remaining_;
  const DWORD wanted = wanted64 > MAXDWORD ? MAXDWORD : static_cast<DWORD>(wanted64);
  DWORD got = 0;
  if (!ReadFile(ToHandle(handle_), buffer, wanted, &got, nullptr) || got == 0) {
    remaining_ = 0;  // the end came early, or the file cannot be read
    return 0;
  }
  remaining_ -= got;
  return got;
}

}  // namespace quillon
