#include "fake_provider/test_certificate.hpp"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <unistd.h>

namespace realtime::testing {

TestCertificate::TestCertificate(std::string dir)
    : dir_(std::move(dir)), cert_file_(dir_ + "/cert.pem"), key_file_(dir_ + "/key.pem") {}

TestCertificate::TestCertificate(TestCertificate&& other) noexcept
    : dir_(std::move(other.dir_)), cert_file_(std::move(other.cert_file_)),
      key_file_(std::move(other.key_file_)) {
  other.dir_.clear();
}

TestCertificate::~TestCertificate() {
  if (dir_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

TestCertificate TestCertificate::make() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kt-cert-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  TestCertificate certificate(pattern);
  // The folder name comes from mkdtemp (letters and digits only), so it is safe to quote.
  std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
      "-subj /CN=localhost -addext 'subjectAltName=DNS:localhost,IP:127.0.0.1' "
      "-keyout '" + certificate.key_file_ + "' -out '" + certificate.cert_file_ +
      "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl req failed");
  return certificate;
}

} // namespace realtime::testing
