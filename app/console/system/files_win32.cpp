// The files of vintrax on Windows.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>

#include "files.h"

namespace vintrax::console {

namespace {

// Call it before another Windows call replaces the thread's last error.
std::string LastErrorText() { return "Windows error " + std::to_string(GetLastError()); }

std::string UpperCase(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// Sole owner of a Windows handle, so early returns close it too. INVALID_HANDLE_VALUE, which
// CreateFileA returns on failure, stands for holding none, so a result can be wrapped before it is
// checked. Copies are forbidden because two owners would close one handle twice.
class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  ~FileHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  HANDLE Get() const { return handle_; }
  HANDLE Release() {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
  }

 private:
  HANDLE handle_;
};

// A C stream on an open handle; the stream owns it afterwards.
std::FILE* StreamOf(FileHandle& handle, std::string& error) {
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle.Get()), _O_BINARY | _O_WRONLY);
  if (fd < 0) {
    error = "no descriptor for it";
    return nullptr;
  }
  // The descriptor owns the handle from here on. Without this release the handle would be closed a
  // second time, behind the stream's back.
  handle.Release();
  std::FILE* file = _fdopen(fd, "wb");
  if (file == nullptr) {
    _close(fd);
    error = "no stream for it";
  }
  return file;
}

// The DOS device a name stands for wherever it is (COM3, \\.\COM12, NUL,
// CON), in upper case; empty for anything else. Such names are compared by
// name: opening a serial port only to learn who it is could act on it.
std::string DeviceNameOf(const std::string& path) {
  std::string name = path;
  // What follows the four-character prefix is taken whole, so \\.\com12 gives COM12, which the
  // rules for plain names below would not accept.
  if (name.rfind("\\\\.\\", 0) == 0 || name.rfind("//./", 0) == 0) return UpperCase(name.substr(4));
  const std::size_t slash = name.find_last_of("\\/:");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  // A folder and an extension do not change a device name: C:\out\nul.txt becomes nul.txt, then
  // NUL.
  name = UpperCase(name.substr(0, name.find('.')));
  while (!name.empty() && name.back() == ' ') name.pop_back();
  if (name == "CON" || name == "NUL" || name == "AUX" || name == "PRN" || name == "CONIN$" || name == "CONOUT$") {
    return name;
  }
  // One digit from 1 to 9 only: a bare COM12 has five characters and counts as an ordinary file
  // name.
  if (name.size() == 4 && (name.rfind("COM", 0) == 0 || name.rfind("LPT", 0) == 0) && name[3] >= '1' && name[3] <= '9') {
    return name;
  }
  return {};
}

// The volume and file index of what `path` names ("-": standard output);
// false when it cannot be learnt.
bool FileIdOf(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
  if (path == "-") {
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    // Only output redirected to a disk file has an id to compare; a console or a pipe gives false.
    return output != nullptr && output != INVALID_HANDLE_VALUE && GetFileType(output) == FILE_TYPE_DISK &&
           GetFileInformationByHandle(output, &info) != 0;
  }
  // No access is requested, since the id alone is needed, and the backup flag lets a folder be
  // opened as well.
  FileHandle file(CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return file.Get() != INVALID_HANDLE_VALUE && GetFileInformationByHandle(file.Get(), &info) != 0;
}

}  // namespace

bool SameFile(const std::string& a, const std::string& b) {
  const std::string firstDevice = a == "-" ? std::string() : DeviceNameOf(a);
  const std::string secondDevice = b == "-" ? std::string() : DeviceNameOf(b);
  // One device name is enough to settle it: NUL and nul.txt are the same, NUL and an ordinary file
  // are not, and neither is opened.
  if (!firstDevice.empty() || !secondDevice.empty()) return firstDevice == secondDevice;
  BY_HANDLE_FILE_INFORMATION first{};
  BY_HANDLE_FILE_INFORMATION second{};
  // An id that cannot be learnt, as for a path with no file yet, counts as different.
  if (!FileIdOf(a, first) || !FileIdOf(b, second)) return false;
  // A file index is unique only within its volume, hence the serial number; two hard links to one
  // file compare equal.
  return first.dwVolumeSerialNumber == second.dwVolumeSerialNumber && first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

OutputKind KindOf(const std::string& path) {
  if (!DeviceNameOf(path).empty()) return OutputKind::Other;
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return OutputKind::Missing;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return OutputKind::Folder;
  return OutputKind::Regular;
}

std::string OutputProblem(const std::string& path) {
  if (KindOf(path) == OutputKind::Folder) return path + " is a folder";
  // A serial or printer port is never opened to find out: the open could act on it.
  if (const std::string device = DeviceNameOf(path);
      !device.empty() && device != "NUL" && device != "CON" && device != "CONOUT$") {
    return path + " is a device";
  }
  // Append access tests writing without truncating what is there. OPEN_ALWAYS creates a missing
  // file, so a successful check leaves an empty one behind.
  FileHandle file(CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.Get() == INVALID_HANDLE_VALUE) return "cannot write " + path + ": " + LastErrorText();
  return {};
}

bool ReadExactRegularFile(const std::string& path, std::size_t size, std::vector<unsigned char>& bytes,
                          std::string& error) {
  // CreateFileA without the backup flag refuses a folder with a plain access error, so folders are
  // told apart first for a clearer message.
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    error = "cannot read " + path + ": " + LastErrorText();
    return false;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    error = path + " is a folder, not a file of " + std::to_string(size) + " bytes";
    return false;
  }
  // Sharing for reading alone keeps writers out while the file is open, so the length checked
  // below still holds at the read.
  FileHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.Get() == INVALID_HANDLE_VALUE) {
    error = "cannot read " + path + ": " + LastErrorText();
    return false;
  }
  if (GetFileType(file.Get()) != FILE_TYPE_DISK) {
    error = path + " is a device, not a file of " + std::to_string(size) + " bytes";
    return false;
  }
  LARGE_INTEGER length{};
  if (!GetFileSizeEx(file.Get(), &length) || static_cast<unsigned long long>(length.QuadPart) != size) {
    error = path + " holds " + std::to_string(static_cast<long long>(length.QuadPart)) + " bytes, not " +
            std::to_string(size);
    return false;
  }
  // The caller's buffer is untouched until the length has matched; a failed read after this leaves
  // it resized.
  bytes.assign(size, 0);
  DWORD read = 0;
  if (!ReadFile(file.Get(), bytes.data(), static_cast<DWORD>(size), &read, nullptr) || read != size) {
    error = "cannot read " + path + ": " + LastErrorText();
    return false;
  }
  return true;
}

std::FILE* CreateNewFile(const std::string& path, std::string& error) {
  // CREATE_NEW makes the existence check and the creation one step, so an existing file is never
  // overwritten.
  FileHandle file(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.Get() == INVALID_HANDLE_VALUE) {
    error = GetLastError() == ERROR_FILE_EXISTS ? "exists" : LastErrorText();
    return nullptr;
  }
  std::FILE* stream = StreamOf(file, error);
  if (stream == nullptr) DeleteFileA(path.c_str());
  return stream;
}

std::FILE* OpenForWriting(const std::string& path, std::string& error) {
  FileHandle file(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.Get() == INVALID_HANDLE_VALUE) {
    error = "cannot write " + path + ": " + LastErrorText();
    return nullptr;
  }
  return StreamOf(file, error);
}

bool MoveIntoPlace(const std::string& from, const std::string& to, std::string& error) {
  // Replaces an existing target and returns only after the move has reached the disk. Copying is
  // not enabled, so a move of a file to another volume fails.
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
  error = LastErrorText();
  return false;
}

unsigned long ProcessNumber() { return static_cast<unsigned long>(GetCurrentProcessId()); }

std::string MakePrivateFolder(std::string& error) {
  char base[MAX_PATH + 1];
  const DWORD length = GetTempPathA(sizeof base, base);
  if (length == 0 || length > MAX_PATH) {
    error = "cannot find the temporary folder: " + LastErrorText();
    return "";
  }
  // The user's temporary folder is the user's own; the name is new.
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    // GetTempPathA ends its path with a backslash, so the name follows directly. Process 4120 at
    // tick 90000 tries vintrax-4120-90000 first; the attempt number changes the name after a
    // clash.
    const std::string folder = std::string(base) + "vintrax-" + std::to_string(ProcessNumber()) + "-" +
                               std::to_string(GetTickCount() + attempt);
    if (CreateDirectoryA(folder.c_str(), nullptr)) return folder;
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  error = "cannot make a temporary folder: " + LastErrorText();
  return "";
}

}  // namespace vintrax::console
