#include "platform/ordered_run.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace lpk::host {
namespace {

constexpr size_t kNone = static_cast<size_t>(-1);

struct Shared {
  std::mutex mutex;
  std::condition_variable item_done;  // the calling thread waits on it
  std::condition_variable room;       // idle workers wait on it
  std::vector<char> done;             // by item % window
  size_t next = 0;                    // the next item to start
  size_t taken = 0;                   // items taken so far
  size_t window = 0;
  size_t awaited = kNone;  // the item the calling thread sleeps for
  int idle = 0;            // workers waiting for room
  bool stop = false;
};

int ThreadsOf(const OrderedRun& run) {
  int threads = run.threads < 1 ? 1 : run.threads;
  if (size_t(threads) > run.count) threads = int(run.count);
  return threads;
}

// A worker wakes the calling thread only for the item it sleeps for, and is
// woken only when there is room: items that take a moment each are then not
// a handover of threads each.
void Worker(const OrderedRun& run, Shared* shared) {
  std::unique_lock<std::mutex> lock(shared->mutex);
  for (;;) {
    while (!shared->stop && shared->next < run.count &&
           shared->next >= shared->taken + shared->window) {
      ++shared->idle;
      shared->room.wait(lock);
      --shared->idle;
    }
    if (shared->stop || shared->next >= run.count) return;
    size_t item = shared->next++;
    lock.unlock();
    run.work(item);
    lock.lock();
    shared->done[item % shared->window] = 1;
    if (item == shared->awaited) shared->item_done.notify_one();
  }
}

// Waits until item's work is done, calling waiting now and then.
void AwaitItem(const OrderedRun& run, Shared* shared, size_t item) {
  std::unique_lock<std::mutex> lock(shared->mutex);
  char& done = shared->done[item % shared->window];
  while (!done) {
    shared->awaited = item;
    lock.unlock();
    if (run.waiting) run.waiting(item);
    lock.lock();
    shared->item_done.wait_for(lock, std::chrono::milliseconds(100), [&] { return done != 0; });
  }
  shared->awaited = kNone;
  done = 0;
}

// Notes item as taken; false stops the run.
void NoteTaken(Shared* shared, size_t item, bool go_on) {
  std::lock_guard<std::mutex> lock(shared->mutex);
  shared->taken = item + 1;
  if (!go_on) {
    shared->stop = true;
    shared->room.notify_all();
  } else if (shared->idle > 0) {
    shared->room.notify_one();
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
  shared.done.assign(shared.window, 0);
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
