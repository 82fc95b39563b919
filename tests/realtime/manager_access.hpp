#pragma once
// The manager's inside, for tests that put scripted sessions into its slots.
#include "realtime/manager.hpp"

namespace realtime::testing {

struct ManagerAccess {
  static SessionRegistry& registry(RealtimeManager& manager) { return manager.registry_; }
  static SessionHost& host(RealtimeManager& manager) { return manager; }
  static SessionTickets& tickets(RealtimeManager& manager) { return manager.tickets_; }
  static common::Awaitable<void> stop_session(RealtimeManager& manager,
                                              std::optional<ActiveSession> session) {
    return manager.stop_session(std::move(session));
  }
};

} // namespace realtime::testing
