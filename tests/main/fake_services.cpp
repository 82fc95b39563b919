/*
 * Appends the operation and current thread id under the lock, then answers the operation.
 */
#include "fake_services.hpp"

#include <nlohmann/json.hpp>

namespace test_support {

app::Answer Spy::record(std::string operation) {
  std::lock_guard lock(mutex_);
  calls_.push_back({operation, std::this_thread::get_id()});
  return app::Answer::value(nlohmann::json(operation));
}

} // namespace test_support
