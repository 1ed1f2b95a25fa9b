#include "platform/ordered_run.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace lpk::host {
namespace {

struct Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<char> done;
  size_t next = 0;   // the next item to start
  size_t taken = 0;  // items taken so far
  size_t window = 0;
  bool stop = false;
};

void Worker(const OrderedRun& run, Shared* shared) {
  std::unique_lock<std::mutex> lock(shared->mutex);
  for (;;) {
    shared->changed.wait(lock, [&] {
      return shared->stop || shared->next >= run.count ||
             shared->next < shared->taken + shared->window;
    });
    if (shared->stop || shared->next >= run.count) return;
    size_t item = shared->next++;
    lock.unlock();
    run.work(item);
    lock.lock();
    shared->done[item] = 1;
    shared->changed.notify_all();
  }
}

}  // namespace

int DefaultThreads() {
  unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : int(cores);
}

bool RunInOrder(const OrderedRun& run) {
  Shared shared;
  shared.done.assign(run.count, 0);
  int threads = run.threads < 1 ? 1 : run.threads;
  if (size_t(threads) > run.count) threads = int(run.count);
  shared.window = size_t(threads) * 2;
  std::vector<std::thread> workers;
  for (int i = 0; i < threads; ++i) workers.emplace_back(Worker, std::cref(run), &shared);
  bool all_taken = true;
  for (size_t item = 0; item < run.count; ++item) {
    if (run.waiting) run.waiting(item);
    std::unique_lock<std::mutex> lock(shared.mutex);
    while (!shared.done[item]) {
      lock.unlock();
      if (run.waiting) run.waiting(item);
      lock.lock();
      shared.changed.wait_for(lock, std::chrono::milliseconds(100),
                              [&] { return shared.done[item] != 0; });
    }
    lock.unlock();
    bool go_on = run.take(item);
    lock.lock();
    shared.taken = item + 1;
    if (!go_on) shared.stop = true;
    shared.changed.notify_all();
    if (!go_on) {
      all_taken = false;
      break;
    }
  }
  for (std::thread& worker : workers) worker.join();
  return all_taken;
}

}  // namespace lpk::host
