#pragma once

// The few URL questions the HTTP client asks, answered by libcurl's own URL parser so that
// they agree with what libcurl then fetches.

#include <optional>
#include <string>
#include <string_view>

namespace tq::base::http::detail {

struct ParsedUrl {
  std::string scheme;  // lower case
  std::string host;    // lower case
  std::string port;    // the scheme's default port when none is given
};

// None when `url` is not an absolute URL.
std::optional<ParsedUrl> parse_url(std::string_view url);

// Scheme, host and port agree.
bool same_origin(const ParsedUrl& left, const ParsedUrl& right);

// `location` (absolute, or relative to `base`) as an absolute URL; none when it does not parse.
std::optional<std::string> resolve_url(std::string_view base, std::string_view location);

}  // namespace tq::base::http::detail
