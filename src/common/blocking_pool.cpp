/*
 * spawn queues a task and then either wakes an idle worker or starts a new thread, and each worker
 * loops taking tasks until the destructor sets stopping_.
 */
#include "common/blocking_pool.h"

namespace velmora {

// A cap of zero becomes one, so queued tasks always get a thread.
BlockingPool::BlockingPool(std::size_t max_threads) : max_threads_(max_threads ? max_threads : 1) {}

BlockingPool::~BlockingPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void BlockingPool::spawn(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(task));
  // With idle workers at least as many as queued tasks, or the cap reached, a waiting worker takes
  // the task. For example, 1 idle worker and 2 queued tasks starts a new thread.
  if (idle_ >= queue_.size() || threads_.size() >= max_threads_) {
    wake_.notify_one();
    return;
  }
  threads_.emplace_back([this] { worker(); });
}

void BlockingPool::worker() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    // Stopping still drains the queue: a worker leaves only once no task is left.
    if (queue_.empty()) return;  // stopping, nothing left
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
}

}  // namespace velmora
