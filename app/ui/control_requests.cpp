/*
 * Queues requests between threads under one mutex.
 */
#include "control_requests.h"

#include <utility>

namespace vintrax::ui {

void ControlRequestQueue::Put(ControlRequest request) {
  std::lock_guard<std::mutex> hold(lock_);
  requests_.push_back(std::move(request));
}

std::vector<ControlRequest> ControlRequestQueue::TakeAll() {
  std::vector<ControlRequest> taken;
  std::lock_guard<std::mutex> hold(lock_);
  // Swapping with an empty vector drains the queue without copying requests under the lock.
  taken.swap(requests_);
  return taken;
}

}  // namespace vintrax::ui
