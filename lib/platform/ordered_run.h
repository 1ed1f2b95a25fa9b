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
  // How many items may be started past the one being taken; 0 for twice
  // the threads. Items that take a moment each need many more, or the
  // threads spend their time handing over.
  size_t window = 0;
  // Runs on a worker thread, items in any order and several at once; with
  // one thread, on the calling thread just before the item is taken.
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

// How many items of the run are at most started and not yet taken: item i
// starts only once item i - RunWindow(run) was taken, so that what an item
// leaves for its taking can be held in RunWindow(run) slots, item i's in
// slot i % RunWindow(run), rather than in one a item.
size_t RunWindow(const OrderedRun& run);

// The number of threads to use when none is asked for: the cores there are.
int DefaultThreads();

}  // namespace lpk::host
