#include "tq/api/documents/poll_budget.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "tq/base/ascii_text.hpp"
#include "tq/base/unicode_text.hpp"

namespace tq::api {

namespace {

constexpr const char* kBudgetVariable = "TQ_UPLOAD_POLL_BUDGET_SECS";

// Some 292 years: any longer total is kept at this, so that the poll loop can measure it in
// steady-clock ticks without overflowing.
constexpr auto kLongestTotal = static_cast<std::uint64_t>(
    std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::duration::max()).count());

// An unsigned 64-bit decimal with one optional leading "+" and nothing else. Text that is not
// UTF-8 can never get here as digits, so it is refused like any other stray byte.
std::optional<std::uint64_t> parse_seconds(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  return base::decimal_number<std::uint64_t>(text);
}

}  // namespace

PollBudget PollBudget::from_env() {
  PollBudget budget;
  const char* value = std::getenv(kBudgetVariable);
  if (value == nullptr) return budget;
  auto seconds = parse_seconds(base::trim_white_space(value));
  if (seconds && *seconds > 0) {
    budget.total = std::chrono::seconds(static_cast<std::chrono::seconds::rep>(std::min(*seconds, kLongestTotal)));
  }
  return budget;
}

}  // namespace tq::api
