// What a history operation gives back: its value, or one sentence that says
// what went wrong. Nothing in the pass history throws; every failure of the
// database (a file that cannot be written, a server that went away, a lock
// that was not granted in time) comes back this way to the caller.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace vintrax::history {

struct HistoryError {
  std::string message;
};

template <class T>
class [[nodiscard]] HistoryResult {
 public:
  HistoryResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  HistoryResult(HistoryError error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool Ok() const { return state_.index() == 0; }
  T& Value() { return std::get<0>(state_); }
  const T& Value() const { return std::get<0>(state_); }
  // The failure in words; empty when Ok().
  const std::string& Error() const {
    static const std::string none;
    return Ok() ? none : std::get<1>(state_).message;
  }

 private:
  std::variant<T, HistoryError> state_;
};

// A result that carries no value.
struct Done {};
using HistoryStatus = HistoryResult<Done>;

}  // namespace vintrax::history
