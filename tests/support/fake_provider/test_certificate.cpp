/*
 * Runs the openssl command-line tool to write a key and a self-signed certificate into a new
 * temporary folder, and ties that folder's life to one object. Both factories hand the folder to
 * the object before running the command, so a failed run still removes it while the exception
 * unwinds. Moving passes the folder on, leaving one object to delete it.
 */
#include "fake_provider/test_certificate.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <unistd.h>

namespace realtime::test_support {

TestCertificate::TestCertificate(std::string dir)
    : dir_(std::move(dir)), cert_file_(dir_ + "/cert.pem"), key_file_(dir_ + "/key.pem") {}

TestCertificate::TestCertificate(TestCertificate&& other) noexcept
    : dir_(std::move(other.dir_)), cert_file_(std::move(other.cert_file_)),
      key_file_(std::move(other.key_file_)) {
  // A moved-from string has an unspecified value, so it is emptied here; otherwise the source's
  // destructor could delete the folder the new object now owns.
  other.dir_.clear();
}

TestCertificate::~TestCertificate() {
  if (dir_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

namespace {

// The folder name comes from mkdtemp (letters and digits only) and the names are checked by the
// callers, so both are safe to quote.
std::string request_command(const std::string& dir, const std::string& common_name, const std::string& names) {
  return "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
         "-subj /CN=" + common_name + " -addext 'subjectAltName=" + names + "' "
         "-keyout '" + dir + "/key.pem' -out '" + dir + "/cert.pem' >/dev/null 2>&1";
}

std::string fresh_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kt-cert-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

} // namespace

TestCertificate TestCertificate::make() {
  TestCertificate certificate(fresh_folder());
  auto command = request_command(certificate.dir_, "localhost", "DNS:localhost,IP:127.0.0.1");
  if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl req failed");
  return certificate;
}

TestCertificate TestCertificate::make(const std::string& host) {
  // The host goes into a shell command, unquoted after /CN=, so spaces and quotes must be refused:
  // "a b" throws before a folder is created.
  bool plain = !host.empty() && std::all_of(host.begin(), host.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '.' || c == '-';
  });
  if (!plain) throw std::runtime_error("not a plain host name: " + host);
  TestCertificate certificate(fresh_folder());
  auto command = request_command(certificate.dir_, host, "DNS:" + host);
  if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl req failed");
  return certificate;
}

} // namespace realtime::test_support
