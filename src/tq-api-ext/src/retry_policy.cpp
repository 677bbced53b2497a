/*
 * Works out how long to wait before a retry, either from the attempt number or from the server's
 * Retry-After header. Backoff doubles up to a ceiling and then gains random jitter; a header value
 * is used only if it is a plain count of seconds, and is capped.
 */
#include "tq/api/retry_policy.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include "tq/base/ascii_text.hpp"
#include "tq/base/random.hpp"
#include "transport_log.hpp"

namespace tq::api {

namespace {

// Bounds the shift below, whatever the attempt number: at most 2^20 = 1,048,576 times the base.
constexpr std::uint32_t kLargestDoubling = 20;

bool is_visible_ascii_or_tab(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte >= 32 && byte <= 126) || byte == '\t';
}

std::optional<std::uint64_t> whole_seconds(std::string_view text) {
  // One leading plus is accepted, so "+5" is 5. "-5", "1.5" and the HTTP date form give nullopt.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  return base::decimal_number<std::uint64_t>(text);
}

}  // namespace

std::chrono::milliseconds backoff_delay(std::uint32_t attempt, std::uint8_t random_byte, const RetrySettings& settings) {
  const auto doublings = std::min(attempt > 0 ? attempt - 1 : 0, kLargestDoubling);
  // Attempts 0 and 1 both wait one base. With base 500 ms and ceiling 8 s, attempt 3 gives 2 s,
  // and attempt 6 would give 16 s but is held at 8 s.
  const auto base = std::min(settings.backoff_base * (std::int64_t{1} << doublings), settings.backoff_ceiling);
  // Added after the ceiling, so the total can pass it by less than one base: byte 128 adds 250 ms
  // to a 500 ms base.
  const auto jitter = settings.backoff_base * random_byte / 256;
  return base + jitter;
}

std::chrono::milliseconds backoff_delay(std::uint32_t attempt, const RetrySettings& settings) {
  return backoff_delay(attempt, static_cast<std::uint8_t>(base::random_below(256)), settings);
}

std::optional<std::chrono::seconds> retry_after(const base::http::Headers& headers, std::uint64_t cap_secs) {
  const auto value = base::http::find_header(headers, "Retry-After");
  if (!value || !std::ranges::all_of(*value, is_visible_ascii_or_tab)) return std::nullopt;
  const auto seconds = whole_seconds(base::trim_ascii(*value, " \t"));
  if (!seconds) return std::nullopt;
  if (*seconds > cap_secs) {
    detail::transport_log().debug("Retry-After capped", {{"requested_secs", std::to_string(*seconds)},
                                                         {"capped_secs", std::to_string(cap_secs)}});
  }
  return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(std::min(*seconds, cap_secs)));
}

}  // namespace tq::api
