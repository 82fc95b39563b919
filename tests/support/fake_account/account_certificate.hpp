#pragma once
// A self-signed P-256 certificate for one host name (the account site), made with the openssl
// tool in a fresh temporary folder that is removed again with the object. Trusted as its own CA.
#include <string>

namespace auth::test_support {

class AccountCertificate {
public:
  // Throws std::runtime_error when the openssl tool fails: a test cannot go on without it.
  static AccountCertificate make(const std::string& host);

  AccountCertificate(AccountCertificate&& other) noexcept;
  AccountCertificate& operator=(AccountCertificate&&) = delete;
  ~AccountCertificate();

  const std::string& cert_file() const { return cert_file_; }
  const std::string& key_file() const { return key_file_; }
  const std::string& pem() const { return pem_; } // the certificate, to trust

private:
  explicit AccountCertificate(std::string dir);
  std::string dir_;
  std::string cert_file_;
  std::string key_file_;
  std::string pem_;
};

} // namespace auth::test_support
