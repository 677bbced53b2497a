/*
 * Splits a recorded request's target at its first "?" and looks up headers by name.
 */
#include <tq/testing/recorded_request.hpp>

#include "tq/base/ascii_text.hpp"

namespace tq::testing {

bool CaseInsensitiveLess::operator()(std::string_view left, std::string_view right) const {
  return base::less_ignoring_ascii_case(left, right);
}

std::string_view RecordedRequest::path() const {
  // "/a?b=1" gives "/a"; with no "?", npos makes substr keep the whole target. The view points
  // into target and must not outlive it.
  return std::string_view(target).substr(0, target.find('?'));
}

std::string_view RecordedRequest::query() const {
  const auto mark = target.find('?');
  return mark == std::string::npos ? std::string_view() : std::string_view(target).substr(mark + 1);
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  const auto found = headers.find(name);
  if (found == headers.end()) return std::nullopt;
  return found->second;
}

}  // namespace tq::testing
