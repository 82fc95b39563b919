#pragma once
// Every blocking call of the real client fails as "unavailable" with the same text.
#include "secret_store/credentials.hpp"
#include "secret_store/libsecret_credentials.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace secret_store::testing_support {

inline void expect_every_call_unavailable(LibsecretCredentials& credentials, std::string_view message) {
  const auto read = credentials.read(session_account);
  const auto write = credentials.write(session_account, "secret-value");
  const auto remove = credentials.remove(session_account);

  ASSERT_FALSE(read);
  ASSERT_FALSE(write);
  ASSERT_FALSE(remove);
  for (const CredentialError* error : {&read.error(), &write.error(), &remove.error()}) {
    EXPECT_EQ(error->kind, CredentialError::Kind::unavailable);
    EXPECT_EQ(error->message, message);
  }
}

} // namespace secret_store::testing_support
