// The client where there is no Secret Service: run with no session bus, or on a bus without one
// (see CMakeLists.txt), with KT_NO_SECRET_SERVICE set to the error text expected.
#include "secret_store/libsecret_credentials.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace secret_store {
namespace {

TEST(NoSecretServiceTest, EveryCallReportsTheStoreUnavailable) {
  const char* expected = std::getenv("KT_NO_SECRET_SERVICE");
  if (expected == nullptr) GTEST_SKIP() << "runs only where no Secret Service can be reached";
  LibsecretCredentials credentials;

  const auto read = credentials.read(session_account);
  const auto write = credentials.write(session_account, "secret-value");
  const auto remove = credentials.remove(session_account);

  ASSERT_FALSE(read);
  ASSERT_FALSE(write);
  ASSERT_FALSE(remove);
  for (const CredentialError* error : {&read.error(), &write.error(), &remove.error()}) {
    EXPECT_EQ(error->kind, CredentialError::Kind::unavailable);
    EXPECT_EQ(error->message, expected);
  }
}

} // namespace
} // namespace secret_store
