// One logging scenario per process, since logging is set up once per process:
//   logging_scenario <scenario> <logs dir> [<second logs dir>]
// "events": sets up logging and emits one event of each level, and one through spdlog itself.
// "twice": sets up logging in the first folder, then asks again with the second.
// "core": sets up logging, then builds a core with its data in the second folder.
// "crash": sets up logging, then lets an exception escape a second thread.

#include <spdlog/spdlog.h>
#include <tq/ffi.hpp>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "tq/base/log.hpp"

namespace {

void emit_events() {
  const tq::base::Logger log("tq_test::scenario");
  log.debug("debug event");
  log.info("info event", {{"path", "a b"}, {"quote", "say \"hi\""}, {"plain", "x"}});
  log.warn("warn event");
  spdlog::warn("facade event {}", 1);
}

int build_core(const std::string& data_dir) {
  auto core = tq::TqCore::create(tq::TqConfig{
      .api_base_url = "https://api.example.com",
      .oidc_issuer = "https://auth.example.com",
      .oidc_client_id = "desktop",
      .data_dir = data_dir,
  });
  if (!core) {
    std::printf("core failed: %s\n", core.error().to_string().c_str());
    return 1;
  }
  std::printf("core built\n");
  return 0;
}

[[noreturn]] void crash_on_second_thread() {
  std::thread([] { throw std::runtime_error("disk on fire"); }).join();
  std::abort();  // not reached: the escaping exception ends the process
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: logging_scenario <scenario> <logs dir> [<second logs dir>]\n");
    return 2;
  }
  std::string_view scenario = argv[1];
  std::string logs_dir = argv[2];
  tq::init_logging(logs_dir);
  if (scenario == "events") {
    emit_events();
    return 0;
  }
  if (scenario == "twice" && argc > 3) {
    tq::init_logging(argv[3]);
    emit_events();
    return 0;
  }
  if (scenario == "core" && argc > 3) return build_core(argv[3]);
  if (scenario == "crash") crash_on_second_thread();
  std::fprintf(stderr, "unknown scenario %s\n", argv[1]);
  return 2;
}
