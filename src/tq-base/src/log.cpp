/*
 * Turns a message and its fields into one line of text and passes it to a spdlog logger looked up
 * by target. Loggers of one target share the registered spdlog logger, and those created here
 * write to one common distributor sink. Values are quoted and escaped where needed, so that a
 * field's value cannot break the line or run into the next field.
 */
#include "tq/base/log.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "log_distributor.hpp"

namespace tq::base {

namespace detail {

// Built at the first call, so a Logger may be created before any output is attached.
std::shared_ptr<spdlog::sinks::dist_sink_mt> log_distributor() {
  static auto sink = std::make_shared<spdlog::sinks::dist_sink_mt>();
  return sink;
}

}  // namespace detail

namespace {

spdlog::level::level_enum to_spdlog(LogLevel level) {
  switch (level) {
    case LogLevel::trace: return spdlog::level::trace;
    case LogLevel::debug: return spdlog::level::debug;
    case LogLevel::info: return spdlog::level::info;
    case LogLevel::warn: return spdlog::level::warn;
    case LogLevel::error: return spdlog::level::err;
  }
  return spdlog::level::err;
}

std::shared_ptr<spdlog::logger> logger_for(std::string_view target) {
  static std::mutex registry_lock;
  // Lookup and registration happen under one lock: two threads asking for the same new name would
  // otherwise both register it, and spdlog throws on the second.
  std::scoped_lock lock(registry_lock);
  auto name = std::string(target);
  if (auto existing = spdlog::get(name)) return existing;
  auto logger = std::make_shared<spdlog::logger>(name, detail::log_distributor());
  spdlog::initialize_logger(logger);
  return logger;
}

// The cast keeps bytes from 0x80 up, as in UTF-8 text, from counting as negative and so as control
// characters where char is signed.
bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

bool needs_quotes(std::string_view value) {
  return value.empty() || std::ranges::any_of(value, [](char c) {
           return c == ' ' || c == '"' || c == '\\' || c == '=' || is_control(c);
         });
}

void append_escaped(std::string& line, char c) {
  switch (c) {
    case '"': line += "\\\""; return;
    case '\\': line += "\\\\"; return;
    case '\n': line += "\\n"; return;
    case '\r': line += "\\r"; return;
    case '\t': line += "\\t"; return;
    default: break;
  }
  if (!is_control(c)) {
    line += c;
    return;
  }
  // Holds a backslash, x, two hex digits and the terminator: byte 0x1b becomes \x1b.
  char escaped[5];
  std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(c));
  line += escaped;
}

void append_value(std::string& line, std::string_view value) {
  if (!needs_quotes(value)) {
    line += value;
    return;
  }
  line += '"';
  for (char c : value) append_escaped(line, c);
  line += '"';
}

}  // namespace

Logger::Logger(std::string_view target) : logger_(logger_for(target)) {}

bool Logger::enabled(LogLevel level) const { return logger_->should_log(to_spdlog(level)); }

void Logger::log(LogLevel level, std::string_view message, LogFields fields) const {
  if (!enabled(level)) return;
  std::string line(message);
  for (const auto& field : fields) {
    line += ' ';
    line += field.name;
    line += '=';
    append_value(line, field.value);
  }
  // Passed as a finished string, not as a format, so braces in the text stay as they are.
  logger_->log(to_spdlog(level), line);
}

}  // namespace tq::base
