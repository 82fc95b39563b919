// The client where there is no Secret Service: run with no session bus, or on a bus without one
// (see CMakeLists.txt), with KT_NO_SECRET_SERVICE set to the error text expected.
#include "secret_store/libsecret_credentials.hpp"
#include "unavailable_calls.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace secret_store {
namespace {

TEST(NoSecretServiceTest, EveryCallReportsTheStoreUnavailable) {
  const char* expected = std::getenv("KT_NO_SECRET_SERVICE");
  if (expected == nullptr) GTEST_SKIP() << "runs only where no Secret Service can be reached";
  LibsecretCredentials credentials;

  testing_support::expect_every_call_unavailable(credentials, expected);
}

} // namespace
} // namespace secret_store
