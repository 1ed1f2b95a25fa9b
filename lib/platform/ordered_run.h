// Independent items worked on by a pool of threads, their results taken in
// item order on the calling thread. At most a window of items past the one
// being taken is started, so finished results never pile up.
#pragma once

#include <cstddef>
#include <functional>

namespace lpk::host {

struct OrderedRun {
  size_t count = 0;
  int threads = 1;
  // Runs on a worker thread; items run in any order, several at once.
  std::function<void(size_t)> work;
  // Runs on the calling thread, in item order, once the item's work is done;
  // false stops the run (no new work is started, started work finishes).
  std::function<bool(size_t)> take;
  // Runs on the calling thread before each item is taken, and now and then
  // while it waits for one.
  std::function<void(size_t)> waiting;
};

// True when every item was taken.
bool RunInOrder(const OrderedRun& run);

// The number of threads to use when none is asked for: the cores there are.
int DefaultThreads();

}  // namespace lpk::host
