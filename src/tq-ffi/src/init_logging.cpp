#include <cstdio>
#include <exception>
#include <mutex>

#include "tq/base/log.hpp"
#include "tq/base/version.hpp"
#include "tq/drived/logging.hpp"
#include "tq/drived/telemetry.hpp"
#include "tq/logging.hpp"

namespace tq {

namespace {

void set_up(const std::string& logs_dir) {
  // Both live until the process ends: the file writer and the armed crash reporter.
  static const auto writer = drived::logging::init(logs_dir);
  static const auto reporter = drived::telemetry::init(drived::telemetry::dsn_from_env());
  static const base::Logger log("tq_ffi");
  if (reporter) log.info("tq-core crash reporting armed");
  log.info("tq-core linked \u2014 file logging armed", {{"version", base::kCoreVersion}});
}

}  // namespace

void init_logging(const std::string& logs_dir) {
  static std::once_flag once;
  try {
    std::call_once(once, set_up, logs_dir);
  } catch (const std::exception& error) {
    // The host cannot act on this; standard error is the one place left to say it.
    std::fprintf(stderr, "tq-core: logging set-up failed (%s)\n", error.what());
  }
}

}  // namespace tq
