#pragma once
// A self-signed P-256 certificate and its key, made with the openssl tool at test time in a fresh
// temporary folder that is removed again with the object. A client trusts it as its own CA. The
// fake provider, the fake account service and the update rig's HTTPS server all serve with one.
#include <string>

namespace test_support {

class TestCertificate {
public:
  // For "localhost" and 127.0.0.1. Throws std::runtime_error when the openssl tool fails: a test
  // cannot go on without it.
  static TestCertificate make();
  // For `host` alone (a host name of letters, digits, dots and dashes).
  static TestCertificate make(const std::string& host);

  TestCertificate(TestCertificate&& other) noexcept;
  TestCertificate& operator=(TestCertificate&&) = delete;
  ~TestCertificate();

  const std::string& cert_file() const { return cert_file_; }
  const std::string& key_file() const { return key_file_; }
  const std::string& pem() const { return pem_; } // the certificate, to trust

private:
  TestCertificate(const std::string& common_name, const std::string& names);
  std::string dir_;
  std::string cert_file_;
  std::string key_file_;
  std::string pem_;
};

} // namespace test_support
