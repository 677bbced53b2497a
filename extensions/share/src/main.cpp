// The share extension's program: the files to share are its arguments.

#include <span>

#include "tq/platform/extension_host.hpp"
#include "tq/platform/system_log.hpp"
#include "zarvel/share/share_flow.hpp"

int main(int argc, char** argv) {
  tq::platform::open_system_log(ZARVEL_EXTENSION_NAME);
  auto arguments = std::span<char* const>(argv, static_cast<std::size_t>(argc));
  auto context = tq::platform::share_request_for_files(arguments.subspan(arguments.empty() ? 0 : 1));
  zarvel::share::run_share(&context, ZARVEL_EXTENSION_IDENTIFIER);
  return tq::platform::report_request_outcome(context);
}
