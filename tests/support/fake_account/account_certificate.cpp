/*
 * Makes a short-lived self-signed certificate for a host by running openssl in a new temporary
 * folder, and keeps its text in memory. The object owns the folder: it passes on with a move and
 * is deleted with the last owner.
 */
#include "fake_account/account_certificate.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace auth::test_support {

AccountCertificate::AccountCertificate(std::string dir)
    : dir_(std::move(dir)), cert_file_(dir_ + "/cert.pem"), key_file_(dir_ + "/key.pem") {}

AccountCertificate::AccountCertificate(AccountCertificate&& other) noexcept
    : dir_(std::move(other.dir_)), cert_file_(std::move(other.cert_file_)), key_file_(std::move(other.key_file_)),
      pem_(std::move(other.pem_)) {
  // A moved-from string may keep its text, and the destructor would then delete the folder now
  // owned by the new object.
  other.dir_.clear();
}

AccountCertificate::~AccountCertificate() {
  if (dir_.empty()) return;
  // Takes the error instead of throwing, since an exception leaving a destructor ends the program.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

AccountCertificate AccountCertificate::make(const std::string& host) {
  for (char c : host)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-')
      throw std::runtime_error("unusable host name for a test certificate");
  std::string pattern = (std::filesystem::temp_directory_path() / "kt-account-cert-XXXXXX").string();
  // Replaces the X's in place, so pattern then holds the real folder name.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // Owns the folder from here on, so it is removed if a later step throws.
  AccountCertificate certificate(pattern);
  // The folder name comes from mkdtemp and the host was checked above, so both are safe to quote.
  std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                        "-subj /CN=" + host + " -addext 'subjectAltName=DNS:" + host + "' -keyout '" +
                        certificate.key_file_ + "' -out '" + certificate.cert_file_ + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl req failed");
  std::ifstream in(certificate.cert_file_);
  std::ostringstream text;
  text << in.rdbuf();
  certificate.pem_ = text.str();
  return certificate;
}

} // namespace auth::test_support
