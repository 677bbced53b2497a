// The host of an https URL as a WHATWG URL parser would report it. Boost.URL parses by
// RFC 3986, so the text first gets the parser's own preparation (ignored characters dropped,
// characters outside RFC 3986 percent-encoded), and the host then gets the WHATWG host steps:
// UTS #46 to ASCII, the forbidden code points, and the IPv4 test.

#include <unicode/uidna.h>

#include <algorithm>
#include <boost/url/parse.hpp>
#include <boost/url/scheme.hpp>
#include <boost/url/url_view.hpp>
#include <cstdint>
#include <limits>
#include <memory>

#include "auth/url_text.hpp"
#include "dns_labels.hpp"
#include "tq/api/host_rules.hpp"

namespace tq::api {

namespace {

namespace urls = boost::urls;

constexpr unsigned kHttpsDefaultPort = 443;
constexpr unsigned kMaxPort = 65535;

// No port, an empty one, or one whose value is the default (":443", ":0443").
bool has_default_port(const urls::url_view& url) {
  if (!url.has_port()) return true;
  unsigned value = 0;
  for (char digit : url.port()) {
    value = value * 10 + static_cast<unsigned>(digit - '0');
    if (value > kMaxPort) return false;
  }
  return url.port().empty() || value == kHttpsDefaultPort;
}

struct IdnaCloser {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// The UTS #46 settings of the URL Standard: nontransitional, bidi and joiner checks, no
// STD3 rules. The instance is thread-safe once opened.
const UIDNA* url_standard_idna() {
  static const std::unique_ptr<UIDNA, IdnaCloser> idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* opened =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status);
    return std::unique_ptr<UIDNA, IdnaCloser>(U_SUCCESS(status) ? opened : nullptr);
  }();
  return idna.get();
}

// The URL Standard runs UTS #46 with CheckHyphens and VerifyDnsLength off; ICU has no
// switches for those two, so their errors are ignored instead.
constexpr std::uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

std::int32_t name_to_ascii(std::string_view domain, std::string& ascii, UIDNAInfo& info,
                           UErrorCode& status) {
  info = UIDNA_INFO_INITIALIZER;
  status = U_ZERO_ERROR;
  return uidna_nameToASCII_UTF8(url_standard_idna(), domain.data(),
                                static_cast<std::int32_t>(domain.size()), ascii.data(),
                                static_cast<std::int32_t>(ascii.size()), &info, &status);
}

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  if (url_standard_idna() == nullptr ||
      domain.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 4)) {
    return std::nullopt;
  }
  std::string ascii(domain.size() + 16, '\0');
  UIDNAInfo info;
  UErrorCode status;
  std::int32_t length = name_to_ascii(domain, ascii, info, status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    ascii.resize(static_cast<std::size_t>(length));
    length = name_to_ascii(domain, ascii, info, status);
  }
  if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0 || length <= 0) {
    return std::nullopt;
  }
  ascii.resize(static_cast<std::size_t>(length));
  return ascii;
}

bool is_forbidden_domain_character(char c) {
  static constexpr std::string_view kForbidden = " #%/:<>?@[\\]^|";
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F || kForbidden.find(c) != std::string_view::npos;
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A host whose last label is a number is an IPv4 address to the URL Standard (or no valid
// host at all), never a domain.
bool ends_in_a_number(std::string_view host) {
  auto labels = split_labels(host);
  if (labels.back().empty()) {
    if (labels.size() == 1) return false;
    labels.pop_back();
  }
  const std::string_view last = labels.back();
  if (!last.empty() && std::ranges::all_of(last, [](char c) { return c >= '0' && c <= '9'; })) {
    return true;
  }
  return (last.starts_with("0x") || last.starts_with("0X")) &&
         std::ranges::all_of(last.substr(2), is_hex_digit);
}

}  // namespace

std::optional<std::string> https_domain_of(std::string_view url) {
  const std::string prepared = detail::parseable_url_text(url);
  const auto parsed = urls::parse_uri(prepared);
  if (!parsed) return std::nullopt;
  const urls::url_view& view = *parsed;
  if (view.scheme_id() != urls::scheme::https) return std::nullopt;
  if (!view.encoded_user().empty() || !view.encoded_password().empty()) return std::nullopt;
  if (!has_default_port(view) || view.host_type() != urls::host_type::name) return std::nullopt;

  auto host = domain_to_ascii(view.host());
  if (!host || std::ranges::any_of(*host, is_forbidden_domain_character) ||
      ends_in_a_number(*host)) {
    return std::nullopt;
  }
  return host;
}

}  // namespace tq::api
