/*
 * Keeps requests in the order of Put under one mutex; TakeAll empties the queue by a swap, without
 * copying entries.
 */
#include "run_requests.h"

#include <utility>

namespace vintrax::ui {

void RunRequestQueue::Put(RunRequest request) {
  std::lock_guard<std::mutex> hold(lock_);
  requests_.push_back(std::move(request));
}

std::vector<RunRequest> RunRequestQueue::TakeAll() {
  std::vector<RunRequest> taken;
  std::lock_guard<std::mutex> hold(lock_);
  taken.swap(requests_);
  return taken;
}

}  // namespace vintrax::ui
