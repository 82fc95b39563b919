#pragma once
// The shared update state: one lock that lets one check or install run at a time (held across
// network waits), and the update the last check found, which the install takes a copy of.
#include "common/async_lock.hpp"
#include "update/updater.hpp"

#include <mutex>
#include <optional>

namespace update {

class UpdateManager {
public:
  // Holds the pending record's mutex; never kept across a wait.
  class PendingGuard {
  public:
    explicit PendingGuard(UpdateManager& manager) : lock_(manager.pending_mutex_), record_(manager.pending_) {}
    std::optional<UpdateRecord>& operator*() { return record_; }
    std::optional<UpdateRecord>* operator->() { return &record_; }

  private:
    std::unique_lock<std::mutex> lock_;
    std::optional<UpdateRecord>& record_;
  };

  common::AsyncLock check_lock;

  PendingGuard lock_pending() { return PendingGuard(*this); }

private:
  std::mutex pending_mutex_;
  std::optional<UpdateRecord> pending_;
};

} // namespace update
