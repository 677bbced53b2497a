// Origins as the WHATWG URL Standard serialises them. Boost.URL parses by RFC 3986, so the text
// first gets the URL parser's preparation (parseable_url_text), and a domain takes the
// Standard's host steps through https_domain_of (UTS #46 to ASCII, forbidden code points).

#include <boost/url/parse.hpp>
#include <boost/url/scheme.hpp>
#include <boost/url/url_view.hpp>

#include <algorithm>
#include <string>

#include "tq/api/auth/discovery.hpp"
#include "tq/api/host_rules.hpp"
#include "url_text.hpp"

namespace tq::api {

namespace {

namespace urls = boost::urls;

bool is_forbidden_in_domain(char c) {
  static constexpr std::string_view kForbidden = " #%/:<>?@[\\]^|";
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F || kForbidden.find(c) != std::string_view::npos;
}

std::optional<std::string> serialised_host(const urls::url_view& url) {
  switch (url.host_type()) {
    case urls::host_type::ipv4: return std::string(url.encoded_host());
    case urls::host_type::ipv6: return "[" + url.host_ipv6_address().to_string() + "]";
    case urls::host_type::name: {
      const std::string decoded = url.host();
      if (decoded.empty() || std::ranges::any_of(decoded, is_forbidden_in_domain)) return std::nullopt;
      return https_domain_of("https://" + decoded + "/");
    }
    default: return std::nullopt;
  }
}

// ":port" unless the port is absent, empty or the scheme's default; none when out of range.
std::optional<std::string> serialised_port(const urls::url_view& url, unsigned default_port) {
  if (!url.has_port() || url.port().empty()) return "";
  unsigned value = 0;
  for (char digit : url.port()) {
    value = value * 10 + static_cast<unsigned>(digit - '0');
    if (value > 65535) return std::nullopt;
  }
  if (value == default_port) return "";
  return ":" + std::to_string(value);
}

}  // namespace

std::optional<std::string> http_origin(std::string_view url) {
  const std::string prepared = detail::parseable_url_text(url);
  const auto parsed = urls::parse_uri(prepared);
  if (!parsed) return std::nullopt;
  const urls::url_view& view = *parsed;
  const bool https = view.scheme_id() == urls::scheme::https;
  if (!https && view.scheme_id() != urls::scheme::http) return std::nullopt;
  if (!view.has_authority()) return std::nullopt;
  const auto host = serialised_host(view);
  const auto port = serialised_port(view, https ? 443 : 80);
  if (!host || !port) return std::nullopt;
  return std::string(https ? "https" : "http") + "://" + *host + *port;
}

}  // namespace tq::api
