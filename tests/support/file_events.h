// What happened to files while a test ran, as the kernel tells it (Linux
// inotify): how often a file was opened, and which names were made in a
// folder. Every event is queued when its call is made, so the counts are
// whole as soon as the code under test has returned; nothing waits.
#pragma once

#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "unique_fd.h"

namespace quillon::testing {

class FileEvents {
 public:
  FileEvents() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_TRUE(fd_.Valid()) << "inotify: " << std::strerror(errno);
  }

  // Counts the opens of the file `path` from now on.
  void CountOpens(const std::string& path) { Watch(path, IN_OPEN, false); }
  // Notes each name made in (or moved into) the folder `path` from now on.
  void WatchFolder(const std::string& path) { Watch(path, IN_CREATE | IN_MOVED_TO, true); }

  // The opens of `path` so far.
  int Opens(const std::string& path) {
    Drain();
    return opens_[path];
  }
  // The names made in watched folders so far, each as folder/name.
  std::vector<std::string> Made() {
    Drain();
    return made_;
  }

 private:
  void Watch(const std::string& path, std::uint32_t mask, bool folder) {
    const int watch = inotify_add_watch(fd_.Get(), path.c_str(), mask);
    ASSERT_GE(watch, 0) << "inotify on " << path << ": " << std::strerror(errno);
    paths_[watch] = {path, folder};
  }
  void Drain() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t got = read(fd_.Get(), buffer, sizeof buffer);
      if (got <= 0) return;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        const auto found = paths_.find(event->wd);
        if (found != paths_.end()) {
          const auto& [path, folder] = found->second;
          if ((event->mask & IN_OPEN) != 0 && !folder) ++opens_[path];
          if ((event->mask & (IN_CREATE | IN_MOVED_TO)) != 0 && event->len > 0) made_.push_back(path + "/" + event->name);
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  UniqueFd fd_;
  std::map<int, std::pair<std::string, bool>> paths_;
  std::map<std::string, int> opens_;
  std::vector<std::string> made_;
};

}  // namespace quillon::testing
