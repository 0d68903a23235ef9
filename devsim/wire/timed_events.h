// Actions waiting for their time, in time order; actions due at the same
// microsecond in the order they were added. The owner keeps the clock and
// decides when to run what is due.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace wire {

class TimedEvents {
 public:
  struct Event {
    std::uint64_t atUs;
    std::function<void()> action;
  };

  void Add(std::uint64_t atUs, std::function<void()> action) {
    heap_.push_back(Entry{atUs, sequence_++, std::move(action)});
    std::push_heap(heap_.begin(), heap_.end(), Later{});
  }
  bool Empty() const { return heap_.empty(); }
  // When the earliest event is due; only while not Empty().
  std::uint64_t NextUs() const { return heap_.front().atUs; }
  // Removes and returns the earliest event if it is due at or before `limitUs`.
  std::optional<Event> TakeDue(std::uint64_t limitUs) {
    if (heap_.empty() || heap_.front().atUs > limitUs) return std::nullopt;
    std::pop_heap(heap_.begin(), heap_.end(), Later{});
    Entry entry = std::move(heap_.back());
    heap_.pop_back();
    return Event{entry.atUs, std::move(entry.action)};
  }

 private:
  struct Entry {
    std::uint64_t atUs;
    std::uint64_t sequence;
    std::function<void()> action;
  };
  struct Later {
    bool operator()(const Entry& a, const Entry& b) const {
      return a.atUs != b.atUs ? a.atUs > b.atUs : a.sequence > b.sequence;
    }
  };
  std::vector<Entry> heap_;
  std::uint64_t sequence_ = 0;
};

}  // namespace wire
