// A second process of the sign-in tests: a core's transport and sign-in holder over a data
// directory, keychain item and lock file shared with the test.
//
//   tq_auth_worker refresh API_BASE_URL DATA_DIR
//     Calls GET /me with the bearer token "access-expired"; a 401 refreshes through the
//     holder. Prints "bearer <token>" with the token the call went through with.
//   tq_auth_worker sign-in API_BASE_URL DATA_DIR LOGS_DIR
//     Logs to files in LOGS_DIR, signs in through the browser, then calls GET /me.
//
// Exits 0 when the call succeeded, 1 with the error on standard error otherwise.

#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "auth_testing.hpp"
#include "parts/refresh_hook.hpp"
#include "tq/api/auth/auth.hpp"
#include "tq/drived/logging.hpp"

namespace {

using namespace tq;
using api::testing::run_on_runtime;

int fail(const std::string& why) {
  std::cerr << "tq_auth_worker: " << why << "\n";
  return 1;
}

int call_me(const api::Transport& transport) {
  const auto me = run_on_runtime(
      transport.send_json<nlohmann::json>([transport] { return transport.request(base::http::Method::get, "/me"); }));
  if (!me) return fail(me.error().to_string());
  std::cout << "bearer " << transport.access_token().value_or("") << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 3) return fail("usage: tq_auth_worker refresh|sign-in API_BASE_URL DATA_DIR [LOGS_DIR]");
  const std::string& mode = args[0];
  std::optional<drived::logging::WriterGuard> log_writer;
  if (mode == "sign-in" && args.size() == 4) log_writer = drived::logging::init(args[3]);

  const api::Transport transport(args[1]);
  const auto auth = std::make_shared<api::Auth>(api::testing::config_for(args[1], args[2]), transport,
                                                api::testing::quick_settings());
  transport.set_refresh_hook(drived::refresh_hook_for(auth));
  transport.set_device_id("device-1");

  if (mode == "refresh") {
    transport.set_access_token("access-expired");
  } else if (mode == "sign-in") {
    if (auto signed_in = run_on_runtime(auth->sign_in()); !signed_in) return fail(signed_in.error().to_string());
  } else {
    return fail("unknown mode " + mode);
  }
  return call_me(transport);
}
