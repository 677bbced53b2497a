#pragma once

// The address of a crash-report endpoint in the Sentry protocol's form:
// scheme://public_key@host[:port]/path/project_id.

#include <optional>
#include <string>
#include <string_view>

namespace tq::drived::telemetry {

struct Dsn {
  std::string text;  // as configured
  std::string scheme;
  std::string public_key;
  std::string host;  // as written, an IPv6 address in its brackets
  std::string port;  // empty when the default port of the scheme
  std::string path;  // what stands before the project id, starting and ending with '/'
  std::string project_id;

  // Where envelopes are posted: scheme://host[:port]/path/api/<project id>/envelope/.
  std::string envelope_url() const;
};

// Answers none when `text` is not an absolute http or https address with a public key, a host
// and a non-empty last path segment naming the project.
std::optional<Dsn> parse_dsn(std::string_view text);

}  // namespace tq::drived::telemetry
