/*
 * Creates a short-lived certificate authority and a server certificate signed by it, by running
 * the openssl tool in a temporary folder. The first call of instance does this work and later
 * calls share the result, whose files stay until the owning process exits. trust_test_ca makes
 * OpenSSL's default trust lookup in this process use the CA's certificate.
 */
#include <tq/testing/test_ca.hpp>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

#include <tq/testing/child_program.hpp>

namespace tq::testing {
namespace {

// Our own configuration, so that the machine's openssl.cnf adds nothing to the certificates.
constexpr const char* kOpensslConfig = R"(
[req]
distinguished_name = subject
prompt = no

[subject]
CN = tq test CA

[ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash

[server]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, IP:127.0.0.1, IP:127.0.0.2, DNS:*.zarvel.app
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
)";

// EC keys: generating them takes milliseconds, RSA keys can take seconds under sanitizers.
const std::vector<std::string> kNewEcKey = {"-newkey", "ec", "-pkeyopt",
                                            "ec_paramgen_curve:prime256v1", "-noenc"};

std::filesystem::path make_temporary_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tq-test-ca-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot create a folder for the test CA in " + pattern);
  }
  return pattern;
}

// The first argument names the program, so the list must not be empty. Each call names the same
// log file in `folder`.
void run(std::vector<std::string> arguments, const std::filesystem::path& folder) {
  const std::string program = arguments.front();
  arguments.erase(arguments.begin());
  const auto ran = run_child({.program = program, .arguments = arguments, .output_file = folder / "openssl.log"});
  if (!ran.succeeded()) {
    throw std::runtime_error("cannot make the test CA: " + program + " failed (status " +
                             std::to_string(ran.status()) + "):\n" + ran.out);
  }
}

std::vector<std::string> joined(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// The steps build on each other: the first makes the CA's key and self-signed certificate, the
// second the server's key and signing request, and the third signs that request with the CA's key.
void make_certificates(const std::filesystem::path& folder) {
  const auto at = [&](const char* name) { return (folder / name).string(); };
  std::ofstream(folder / "openssl.cnf") << kOpensslConfig;

  run(joined({"openssl", "req", "-x509", "-config", at("openssl.cnf"), "-extensions", "ca",
              "-subj", "/CN=tq test CA", "-days", "2", "-keyout", at("ca.key"), "-out",
              at("ca.pem")},
             kNewEcKey),
      folder);
  run(joined({"openssl", "req", "-new", "-config", at("openssl.cnf"), "-subj", "/CN=localhost",
              "-keyout", at("server.key"), "-out", at("server.csr")},
             kNewEcKey),
      folder);
  // The server extensions, such as the host names, are added here from the configuration file, as
  // the request was made without naming that section. -CAcreateserial makes the serial file when
  // there is none yet.
  run({"openssl", "x509", "-req", "-in", at("server.csr"), "-CA", at("ca.pem"), "-CAkey",
       at("ca.key"), "-CAcreateserial", "-CAserial", at("ca.srl"), "-days", "2", "-extfile",
       at("openssl.cnf"), "-extensions", "server", "-out", at("server.pem")},
      folder);
}

}  // namespace

const TestCa& TestCa::instance() {
  // Initialized once even when threads race for it. If the constructor throws, the next call tries
  // again with a new folder.
  static const TestCa ca(make_temporary_folder());
  return ca;
}

TestCa::TestCa(std::filesystem::path folder)
    : folder_(std::move(folder)),
      ca_certificate_(folder_ / "ca.pem"),
      server_certificate_(folder_ / "server.pem"),
      server_key_(folder_ / "server.key"),
      owner_(getpid()) {
  try {
    make_certificates(folder_);
  } catch (...) {
    // The destructor does not run for an object whose constructor threw, so the folder has to be
    // removed here.
    std::error_code ignored;  // the failure being reported matters more than the leftovers
    std::filesystem::remove_all(folder_, ignored);
    throw;
  }
}

TestCa::~TestCa() {
  // A forked child inherits this object, and its normal exit would otherwise delete the files
  // while the parent still uses them.
  if (getpid() != owner_) return;
  std::error_code ignored;  // nothing is left to tell at process exit
  std::filesystem::remove_all(folder_, ignored);
}

void trust_test_ca() {
  static std::once_flag once;
  // Replaces a value already set, for the whole process. Call it before TLS code looks up its
  // default certificates and before other threads read the environment, as setenv may race with
  // getenv.
  std::call_once(once, [] { setenv("SSL_CERT_FILE", TestCa::instance().ca_certificate().c_str(), 1); });
}

}  // namespace tq::testing
