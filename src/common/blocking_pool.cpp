#include "common/blocking_pool.hpp"

#include <cstdio>

namespace common {

BlockingPool::BlockingPool(Options options) : options_(options) {}

BlockingPool::~BlockingPool() {
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    job_ready_.notify_all();
    thread_gone_.wait(lock, [this] { return threads_.empty(); });
  }
  join_retired();
}

BlockingPool& BlockingPool::global() {
  static BlockingPool* pool = new BlockingPool();
  return *pool;
}

void BlockingPool::post(Job job) {
  join_retired();
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(job));
  if (queue_.size() <= idle_ || threads_.size() >= options_.max_threads) {
    job_ready_.notify_one();
    return;
  }
  try {
    std::thread thread([this] { work(); });
    threads_.emplace(thread.get_id(), std::move(thread));
  } catch (...) {
    if (threads_.empty()) {
      queue_.pop_back();
      throw;
    }
    // Out of threads for now: the job waits for a busy thread to come free.
  }
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

std::size_t BlockingPool::idle_count() const {
  std::lock_guard lock(mutex_);
  return idle_;
}

void BlockingPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!queue_.empty()) {
      Job job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      try {
        job();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "kelvara-tolkaro: blocking job failed: %s\n", e.what());
      } catch (...) {
        std::fprintf(stderr, "kelvara-tolkaro: blocking job failed\n");
      }
      job = nullptr; // whatever it owns goes before the lock is taken again
      lock.lock();
      continue;
    }
    if (stopping_)
      break;
    ++idle_;
    bool woken = job_ready_.wait_for(lock, options_.idle_timeout,
                                     [this] { return !queue_.empty() || stopping_; });
    --idle_;
    if (!woken)
      break; // idle long enough: retire
  }
  // A thread cannot join itself: hand the handle to whoever posts or destroys next.
  auto self = threads_.extract(std::this_thread::get_id());
  retired_.push_back(std::move(self.mapped()));
  thread_gone_.notify_all();
}

void BlockingPool::join_retired() {
  std::vector<std::thread> retired;
  {
    std::lock_guard lock(mutex_);
    retired.swap(retired_);
  }
  for (auto& thread : retired)
    thread.join();
}

} // namespace common
