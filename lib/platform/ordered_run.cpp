#include "platform/ordered_run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace lpk::host {
namespace {

constexpr size_t kNone = static_cast<size_t>(-1);

// The calling thread and the workers meet on the mutex only to claim items,
// to sleep and to wake: an item's being done and taken are atomics, so that
// items that take a moment each are not a handover of threads each.
struct Shared {
  std::mutex mutex;
  std::condition_variable item_done;          // the calling thread sleeps on it
  std::condition_variable room;               // idle workers sleep on it
  std::unique_ptr<std::atomic<char>[]> done;  // by item % window
  size_t window = 0;
  size_t chunk = 1;                    // items a worker claims at once
  size_t next = 0;                     // the next item to start, under the mutex
  std::atomic<size_t> taken{0};        // items taken so far
  std::atomic<size_t> awaited{kNone};  // the item the calling thread sleeps for
  std::atomic<int> idle{0};            // workers sleeping for room
  std::atomic<bool> stop{false};
};

int ThreadsOf(const OrderedRun& run) {
  int threads = run.threads < 1 ? 1 : run.threads;
  if (size_t(threads) > run.count) threads = int(run.count);
  return threads;
}

// Claims the next items the window has room for, [*first, *last); false
// when there are none left to start or the run stopped.
bool ClaimItems(const OrderedRun& run, Shared* shared, size_t* first, size_t* last) {
  std::unique_lock<std::mutex> lock(shared->mutex);
  for (;;) {
    if (shared->stop || shared->next >= run.count) return false;
    if (shared->next < shared->taken + shared->window) break;
    // Said before looking again, so that a taking in between is seen by
    // one of the two.
    ++shared->idle;
    if (shared->next >= shared->taken + shared->window && !shared->stop) shared->room.wait(lock);
    --shared->idle;
  }
  *first = shared->next;
  *last = std::min({run.count, *first + shared->chunk, shared->taken + shared->window});
  shared->next = *last;
  return true;
}

void Worker(const OrderedRun& run, Shared* shared) {
  size_t first = 0;
  size_t last = 0;
  while (ClaimItems(run, shared, &first, &last)) {
    for (size_t item = first; item < last && !shared->stop; ++item) {
      run.work(item);
      shared->done[item % shared->window] = 1;
      if (shared->awaited == item) {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->item_done.notify_one();
      }
    }
  }
}

// Waits until item's work is done, calling waiting now and then.
void AwaitItem(const OrderedRun& run, Shared* shared, size_t item) {
  std::atomic<char>& done = shared->done[item % shared->window];
  if (done) {
    done = 0;
    return;
  }
  std::unique_lock<std::mutex> lock(shared->mutex);
  shared->awaited = item;
  // Workers left sleeping by NoteTaken must start the item waited for.
  if (shared->idle > 0) shared->room.notify_all();
  while (!done) {
    lock.unlock();
    if (run.waiting) run.waiting(item);
    lock.lock();
    shared->item_done.wait_for(lock, std::chrono::milliseconds(100), [&] { return done != 0; });
  }
  shared->awaited = kNone;
  done = 0;
}

// Notes item as taken; false stops the run. Sleeping workers are woken
// once a chunk's room is free, not for each item.
void NoteTaken(Shared* shared, size_t item, bool go_on) {
  shared->taken = item + 1;
  if (go_on && (shared->idle == 0 || (item + 1) % shared->chunk != 0)) return;
  std::lock_guard<std::mutex> lock(shared->mutex);
  if (go_on) {
    shared->room.notify_one();
  } else {
    shared->stop = true;
    shared->room.notify_all();
  }
}

// One thread: each item worked on and taken in turn, no thread started.
bool RunHere(const OrderedRun& run) {
  for (size_t item = 0; item < run.count; ++item) {
    if (run.waiting) run.waiting(item);
    run.work(item);
    if (!run.take(item)) return false;
  }
  return true;
}

}  // namespace

int DefaultThreads() {
  unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : int(cores);
}

size_t RunWindow(const OrderedRun& run) {
  return run.window > 0 ? run.window : size_t(std::max(ThreadsOf(run), 1)) * 2;
}

bool RunInOrder(const OrderedRun& run) {
  int threads = ThreadsOf(run);
  if (threads <= 1) return RunHere(run);
  Shared shared;
  shared.window = RunWindow(run);
  shared.chunk = std::max<size_t>(1, shared.window / (size_t(threads) * 4));
  shared.done = std::make_unique<std::atomic<char>[]>(shared.window);
  for (size_t i = 0; i < shared.window; ++i) shared.done[i] = 0;
  std::vector<std::thread> workers;
  for (int i = 0; i < threads; ++i) workers.emplace_back(Worker, std::cref(run), &shared);
  bool all_taken = true;
  for (size_t item = 0; item < run.count && all_taken; ++item) {
    if (run.waiting) run.waiting(item);
    AwaitItem(run, &shared, item);
    all_taken = run.take(item);
    NoteTaken(&shared, item, all_taken);
  }
  {
    // Workers still waiting for room once every item started are let go.
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.stop = true;
    shared.room.notify_all();
  }
  for (std::thread& worker : workers) worker.join();
  return all_taken;
}

}  // namespace lpk::host
