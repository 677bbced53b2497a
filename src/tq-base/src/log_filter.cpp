#include "tq/base/log_filter.hpp"

#include <spdlog/cfg/env.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "tq/base/ascii_text.hpp"

namespace tq::base {

namespace {

// spdlog ignores longer values altogether.
constexpr std::size_t kMaxDirectivesLength = 512;

std::string_view trimmed(std::string_view text) { return trim_ascii(text, " \t\r\n"); }

bool valid_level(std::string_view name) {
  const std::string lower = ascii_lower(trimmed(name));
  return lower == "off" || spdlog::level::from_str(lower) != spdlog::level::off;
}

bool valid_directive(std::string_view directive) {
  auto equals = directive.find('=');
  if (equals == std::string_view::npos) return valid_level(directive);
  return !trimmed(directive.substr(0, equals)).empty() && valid_level(directive.substr(equals + 1));
}

// spdlog itself skips a directive it cannot read and keeps the rest; a filter half applied is
// not what was asked for, so any unreadable directive voids the whole value.
bool valid_directives(std::string_view directives) {
  if (directives.size() > kMaxDirectivesLength) return false;
  while (!directives.empty()) {
    auto comma = directives.find(',');
    auto directive = directives.substr(0, comma);
    if (!trimmed(directive).empty() && !valid_directive(directive)) return false;
    if (comma == std::string_view::npos) break;
    directives.remove_prefix(comma + 1);
  }
  return true;
}

}  // namespace

void apply_log_filter_from_env() {
  spdlog::set_level(spdlog::level::info);
  const char* directives = std::getenv("SPDLOG_LEVEL");
  if (directives != nullptr && valid_directives(directives)) spdlog::cfg::load_env_levels();
}

}  // namespace tq::base
