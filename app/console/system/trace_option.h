// --trace FILE: the library's own trace of the serial line (every byte each
// way with its time, the line's speed, opens, closes, speed changes and
// purges, each with its call; the ID code masked). vintrax gives the file to
// its library session as a value; a user's QUILLON_TRACE is read as the
// default of --trace. A trace that cannot be written is only warned about,
// once: the pass runs without it, with the same result.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "files.h"
#include "device_library.h"

namespace vintrax::console {

inline constexpr char kTraceSetting[] = "QUILLON_TRACE";

// The trace file of one port of a several-port pass when the trace names a
// file: `path` with the port's label before its extension (trace.txt and
// COM3: trace-COM3.txt).
std::string TracePathForPort(const std::string& path, const std::string& label);

// Why `path` cannot take a trace: it is one of `claims` (an input of the
// command, the port, another output), a folder, a FIFO that nobody reads, a
// device that refuses writes, or cannot be created or written; empty when
// it can. A file that is missing is created, one that exists is left as it
// is until the library starts it.
std::string TraceFileProblem(const std::string& path, const std::vector<FileClaim>& claims);

// The traces of a several-port pass, one file per port (`labels`), or an
// empty path for a port that runs without. `given` comes from --trace
// (`fromOption`), which must name an existing folder: each port's file goes
// inside it (FOLDER/COM3.txt); or from a QUILLON_TRACE that vintrax found
// set: a folder likewise, a file split beside itself (trace-COM3.txt).
// Nothing is ever created beside a device or a folder. Each cause that
// leaves ports without a trace is said once in `warnings`.
std::vector<std::string> TracePathsForPorts(const std::string& given, bool fromOption,
                                            const std::vector<std::string>& labels,
                                            const std::vector<FileClaim>& claims, std::vector<std::string>& warnings);

// While it lives, `library` traces the line into `path`, when `path` is
// given and can take a trace; otherwise `problem` says why not and nothing
// is traced. An empty `path` traces nothing. Afterwards the library traces
// nothing.
class TraceSetting {
 public:
  TraceSetting(DeviceLibrary& library, const std::string& path, const std::vector<FileClaim>& claims,
               std::string& problem);
  ~TraceSetting();
  TraceSetting(const TraceSetting&) = delete;
  TraceSetting& operator=(const TraceSetting&) = delete;

 private:
  DeviceLibrary& library_;
};

}  // namespace vintrax::console
