/*
 * Splits a URI reference into owned strings: user, password and host are percent-decoded, scheme
 * and port copied as written.
 */
#include "tq/platform/url_components.hpp"

#include <boost/url/parse.hpp>

namespace tq::platform {

std::optional<UrlComponents> UrlComponents::parse(std::string_view text) {
  const auto url = boost::urls::parse_uri_reference(text);
  if (!url) return std::nullopt;
  UrlComponents components;
  if (url->has_scheme()) components.scheme = std::string(url->scheme());
  // These parts exist only inside an authority, so "mailto:a@b" yields just a scheme.
  if (url->has_authority()) {
    if (url->has_userinfo()) components.user = url->user();
    if (url->has_password()) components.password = url->password();
    components.host = url->host();
    if (url->has_port()) components.port = std::string(url->port());
  }
  return components;
}

}  // namespace tq::platform
