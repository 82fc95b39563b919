/*
 * Makes a key and a self-signed certificate with the openssl command-line tool, keeping both files
 * in a temporary folder owned by the object. The factories settle the names, and the constructor
 * then creates the folder, runs the tool and loads the certificate text into memory. A move
 * transfers the folder, and the last owner's destructor deletes it.
 */
#include "test_support/certificate.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace test_support {
namespace {

std::string fresh_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kt-cert-XXXXXX").string();
  // mkdtemp overwrites the six X characters in the string's own buffer, so the pattern becomes the
  // real folder name.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

std::string read_text(const std::string& file) {
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

} // namespace

TestCertificate::TestCertificate(const std::string& common_name, const std::string& names)
    : dir_(fresh_folder()), cert_file_(dir_ + "/cert.pem"), key_file_(dir_ + "/key.pem") {
  // The folder name comes from mkdtemp (letters and digits only) and the names are checked by
  // the callers, so both are safe to quote.
  const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                              "-subj /CN=" + common_name + " -addext 'subjectAltName=" + names + "' "
                              "-keyout '" + key_file_ + "' -out '" + cert_file_ + "' >/dev/null 2>&1";
  // A constructor that throws never gets its destructor run, so the folder has to be removed by
  // hand before the exception leaves.
  if (std::system(command.c_str()) != 0) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    throw std::runtime_error("openssl req failed");
  }
  pem_ = read_text(cert_file_);
}

TestCertificate::TestCertificate(TestCertificate&& other) noexcept
    : dir_(std::move(other.dir_)), cert_file_(std::move(other.cert_file_)), key_file_(std::move(other.key_file_)),
      pem_(std::move(other.pem_)) {
  other.dir_.clear();
}

TestCertificate::~TestCertificate() {
  if (dir_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

TestCertificate TestCertificate::make() { return TestCertificate("localhost", "DNS:localhost,IP:127.0.0.1"); }

TestCertificate TestCertificate::make(const std::string& host) {
  // The cast to unsigned char matters because isalnum is undefined for negative values, which a
  // plain char can hold for non-ASCII bytes.
  const bool plain = !host.empty() && std::all_of(host.begin(), host.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '.' || c == '-';
  });
  if (!plain) throw std::runtime_error("not a plain host name: " + host);
  return TestCertificate(host, "DNS:" + host);
}

} // namespace test_support
