/*
 * Splits a DSN text into its parts and joins them again into the URL that envelopes are posted to.
 * User, host and path stay percent-encoded as written, so they can go back into a URL unchanged.
 */
#include "logging/telemetry_dsn.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/scheme.hpp>
#include <boost/url/url_view.hpp>

namespace tq::drived::telemetry {

std::string Dsn::envelope_url() const {
  std::string url = scheme + "://" + host;
  if (!port.empty()) url += ":" + port;
  return url + path + "api/" + project_id + "/envelope/";
}

std::optional<Dsn> parse_dsn(std::string_view text) {
  auto parsed = boost::urls::parse_absolute_uri(text);
  if (!parsed) return std::nullopt;
  const auto& url = *parsed;
  // Any scheme parses as an absolute URI, so the others are turned away here.
  auto scheme = url.scheme_id();
  if (scheme != boost::urls::scheme::https && scheme != boost::urls::scheme::http) {
    return std::nullopt;
  }
  Dsn dsn{
      .text = std::string(text),
      .scheme = scheme == boost::urls::scheme::https ? "https" : "http",
      .public_key = std::string(url.encoded_user()),
      .host = std::string(url.encoded_host()),
      .port = std::string(url.port()),
      .path = {},
      .project_id = {},
  };
  if (dsn.public_key.empty() || dsn.host.empty()) return std::nullopt;
  std::string_view path = url.encoded_path();
  // Boost.URL 1.81 reads "host:x/1" as an empty port and the path "x/1".
  if (!path.starts_with('/') || path.ends_with('/')) return std::nullopt;
  // The path "/base/42" splits into "/base/" and "42", which envelope_url() turns into
  // "/base/api/42/envelope/"; for "/42" the part before the project is just "/".
  auto last_slash = path.rfind('/');
  dsn.path = std::string(path.substr(0, last_slash + 1));
  dsn.project_id = std::string(path.substr(last_slash + 1));
  return dsn;
}

}  // namespace tq::drived::telemetry
