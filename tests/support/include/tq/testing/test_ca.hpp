#pragma once

// A throw-away certificate authority for tests: a CA and a server certificate made with the
// `openssl` command in a temporary folder. The certificate names "localhost", 127.0.0.1 and
// 127.0.0.2, and the fleet's hosts "*.zarvel.app", so that a firm's peers can be served under
// their real names wherever those names are mapped to a loopback address.

#include <filesystem>
#include <sys/types.h>

namespace tq::testing {

class TestCa {
 public:
  // Made on first call (thread-safe), removed when the process exits. Throws
  // std::runtime_error with openssl's output when the certificates cannot be made.
  static const TestCa& instance();

  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;
  ~TestCa();

  // PEM files: the CA certificate clients trust, and the server's certificate and key.
  const std::filesystem::path& ca_certificate() const { return ca_certificate_; }
  const std::filesystem::path& server_certificate() const { return server_certificate_; }
  const std::filesystem::path& server_key() const { return server_key_; }

 private:
  explicit TestCa(std::filesystem::path folder);

  std::filesystem::path folder_;
  std::filesystem::path ca_certificate_;
  std::filesystem::path server_certificate_;
  std::filesystem::path server_key_;
  // A forked child that exits must not remove its parent's files.
  pid_t owner_;
};

// Points this process's TLS clients at the test CA through the standard SSL_CERT_FILE
// variable. Only the first call sets it, so that every suite of a program may call this; make
// that call before any thread reads the environment (setenv is not thread-safe).
void trust_test_ca();

}  // namespace tq::testing
