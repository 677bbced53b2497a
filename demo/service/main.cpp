// The firm's service for the demo: the fake service with a small firm, listening where the
// firm's API host name leads.
//
//   zarvel-demo-service --listen ADDRESS:PORT --issuer URL
//
// Prints the files of its certificate authority ("ca-certificate PATH", "server-certificate
// PATH", "server-key PATH"; they last as long as the service), then "ready: ..." once it takes
// requests. Then answers the commands of service_commands.hpp on stdin, and exits 0 when stdin
// closes; 2 for a wrong command line, 1 when it cannot start.

#include <charconv>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tq/testing/fake_firm.hpp>
#include <tq/testing/test_ca.hpp>

#include "demo_firm.hpp"
#include "service_commands.hpp"
#include "session_routes.hpp"

namespace {

constexpr std::string_view kUsage = "usage: zarvel-demo-service --listen ADDRESS:PORT --issuer URL";
constexpr const char* kApiPrefix = "/v1";

struct Options {
  tq::testing::FakeFirmAddress address;
  std::string issuer;
};

std::optional<tq::testing::FakeFirmAddress> address_of(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const auto digits = text.substr(colon + 1);
  std::uint16_t port = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return tq::testing::FakeFirmAddress{.host = std::string(text.substr(0, colon)), .port = port};
}

std::optional<Options> options_of(const std::vector<std::string_view>& arguments) {
  Options options;
  bool listening = false;
  for (std::size_t i = 0; i + 1 < arguments.size(); i += 2) {
    if (arguments[i] == "--listen") {
      const auto address = address_of(arguments[i + 1]);
      if (!address) return std::nullopt;
      options.address = *address;
      listening = true;
    } else if (arguments[i] == "--issuer") {
      options.issuer = arguments[i + 1];
    } else {
      return std::nullopt;
    }
  }
  if (arguments.size() % 2 != 0 || !listening || options.issuer.empty()) return std::nullopt;
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = options_of(std::vector<std::string_view>(argv + (argc > 0 ? 1 : 0), argv + argc));
  if (!options) {
    std::cerr << kUsage << std::endl;
    return 2;
  }
  try {
    const auto& ca = tq::testing::TestCa::instance();
    tq::testing::FakeFirm service(options->address);
    zarvel::demo::report_unserved_requests(service);
    zarvel::demo::serve_session_routes(service, kApiPrefix, options->issuer);
    zarvel::demo::DemoFirm firm(service, kApiPrefix);
    std::cout << "ca-certificate " << ca.ca_certificate().string() << "\n"
              << "server-certificate " << ca.server_certificate().string() << "\n"
              << "server-key " << ca.server_key().string() << "\n"
              << "ready: the firm's service at " << service.base_url() << " holds " << firm.summary()
              << std::endl;
    zarvel::demo::answer_commands(firm, std::cin, std::cout);
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "zarvel-demo-service: " << error.what() << std::endl;
    return 1;
  }
}
