#include "tq/platform/system_log.hpp"

#include <syslog.h>

#include <atomic>
#include <string>

namespace tq::platform {

namespace {

std::atomic<bool> log_opened{false};

}  // namespace

void open_system_log(const char* name) {
  openlog(name, LOG_PERROR, LOG_USER);
  log_opened = true;
}

void system_log(std::string_view line, SystemLogLevel level) {
  // A log nobody opened would carry the program's name but not echo on standard error.
  if (!log_opened.exchange(true)) openlog(nullptr, LOG_PERROR, LOG_USER);
  syslog(level == SystemLogLevel::warning ? LOG_WARNING : LOG_NOTICE, "%s", std::string(line).c_str());
}

}  // namespace tq::platform
