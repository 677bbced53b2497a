#pragma once

// Structured log events: a level, a target (the module that emits), a message and named
// fields written after it as name=value. Every module keeps one Logger for its target.
// Events go to the outputs `install_log_outputs` (log_outputs.hpp) set up; before that they go
// nowhere. A value that is empty or holds blanks, quotes, '=' or control characters is written
// quoted, with backslash escapes, so that every event stays one parseable line.

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

namespace spdlog {
class logger;
}

namespace tq::base {

struct LogField {
  std::string_view name;
  std::string_view value;
};

using LogFields = std::initializer_list<LogField>;

enum class LogLevel { trace, debug, info, warn, error };

class Logger {
 public:
  explicit Logger(std::string_view target);

  bool enabled(LogLevel level) const;
  void log(LogLevel level, std::string_view message, LogFields fields = {}) const;

  void debug(std::string_view message, LogFields fields = {}) const {
    log(LogLevel::debug, message, fields);
  }
  void info(std::string_view message, LogFields fields = {}) const {
    log(LogLevel::info, message, fields);
  }
  void warn(std::string_view message, LogFields fields = {}) const {
    log(LogLevel::warn, message, fields);
  }
  void error(std::string_view message, LogFields fields = {}) const {
    log(LogLevel::error, message, fields);
  }

 private:
  std::shared_ptr<spdlog::logger> logger_;
};

}  // namespace tq::base
