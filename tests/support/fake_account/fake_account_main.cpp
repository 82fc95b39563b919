// The fake account service as a program of its own, for the whole-application test:
//   fake-account-service PORT DIR
// makes a certificate for the account site in DIR (DIR/cert.pem is the CA to trust), serves on
// 127.0.0.1:PORT with the user "alice" / "correct horse" and the browser stand-in's control
// route, writes DIR/ready when it listens, and runs until SIGTERM or SIGINT.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "config/endpoint.hpp"
#include "fake_account/fake_account_service.hpp"
#include "test_support/stop_signals.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: fake-account-service PORT DIR\n";
    return 2;
  }
  const test_support::StopSignals stop_signals; // before any thread starts

  auto certificate = test_support::TestCertificate::make(std::string(config::ACCOUNT_SITE_HOST));
  const std::filesystem::path dir = argv[2];
  std::filesystem::copy_file(certificate.cert_file(), dir / "cert.pem",
                             std::filesystem::copy_options::overwrite_existing);
  auth::test_support::FakeAccountOptions options;
  options.port = static_cast<std::uint16_t>(std::atoi(argv[1]));
  options.control_routes = true;
  auth::test_support::FakeAccountService service(certificate, options);
  service.add_user({7, "alice", "correct horse", "alice@example.com"});
  std::ofstream(dir / "ready") << service.port() << '\n';

  stop_signals.wait();
  return 0;
}
