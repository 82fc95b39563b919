#pragma once
// A self-signed P-256 certificate for "localhost" and 127.0.0.1 (or for one other host name), made
// with the openssl tool in a fresh temporary folder that is removed again with the object.
#include <string>

namespace realtime::test_support {

class TestCertificate {
public:
  // Throws std::runtime_error when the openssl tool fails: a test cannot go on without it.
  static TestCertificate make();
  // For `host` alone (a host name of letters, digits, dots and dashes).
  static TestCertificate make(const std::string& host);

  TestCertificate(TestCertificate&& other) noexcept;
  TestCertificate& operator=(TestCertificate&&) = delete;
  ~TestCertificate();

  const std::string& cert_file() const { return cert_file_; }
  const std::string& key_file() const { return key_file_; }

private:
  explicit TestCertificate(std::string dir);
  std::string dir_;
  std::string cert_file_;
  std::string key_file_;
};

} // namespace realtime::test_support
