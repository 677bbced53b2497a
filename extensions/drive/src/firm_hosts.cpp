/*
 * Decides by string rules which URLs and hosts may belong to a firm. One path splits an https URL
 * into a lower-case host and the remainder; the others compare hosts label by label with the fleet
 * domain, a slug or the suffix tables below. The fleet name must be given in lower case, since it
 * is compared as it stands. No state is kept, so the functions can be called in any order.
 */
#include "zarvel/drive/firm_hosts.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "ascii.hpp"
#include "tq/platform/url_components.hpp"

namespace zarvel::drive {

namespace {

constexpr std::size_t max_url_length = 2048;
// The longest a DNS name can be in text form.
constexpr std::size_t max_custom_host_length = 253;
constexpr std::size_t max_custom_hosts = 20;
constexpr std::string_view https_prefix = "https://";

constexpr std::array<std::string_view, 4> reserved_fleet_prefixes{"", "www", "platform", "my"};
// For the slug "acme" these allow acme, acme-api, acme-auth and acme-my directly under the fleet
// domain.
constexpr std::array<std::string_view, 4> fleet_host_suffixes{"", "-api", "-auth", "-my"};
constexpr std::array<std::string_view, 8> generic_second_level_labels{"ca", "co", "com", "org", "net", "gov", "edu", "ac"};
constexpr std::array<std::string_view, 15> province_labels{"ab", "bc", "mb", "nb", "nf", "nl", "ns", "nt",
                                                           "nu", "on", "pe", "qc", "sk", "yk", "gc"};
constexpr std::array<std::string_view, 11> uk_second_level_labels{"co",  "ac",  "gov", "ltd", "me",    "net",
                                                                  "org", "plc", "sch", "nhs", "police"};
// Application and static-site hosting, a CDN, a cloud provider, tunnels and dynamic DNS.
constexpr std::array<std::string_view, 14> shared_hosting_suffixes{
    "herokuapp.com", "vercel.app",    "netlify.app", "pages.dev",       "github.io",
    "onrender.com",  "fly.dev",       "appspot.com", "azurewebsites.net", "cloudfront.net",
    "amazonaws.com", "ngrok.io",      "trycloudflare.com", "duckdns.org"};

template <std::size_t N>
bool is_one_of(const std::array<std::string_view, N>& set, std::string_view value) {
  return std::ranges::find(set, value) != set.end();
}

bool is_lower_letter(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Splits at every dot, keeping the empty pieces between, before and after dots.
std::vector<std::string_view> labels_of(std::string_view text) {
  // The pieces are views into the text, which must outlive them. Even empty text gives one empty
  // piece, so callers may use back() without checking.
  std::vector<std::string_view> labels;
  std::size_t start = 0;
  while (true) {
    const auto dot = text.find('.', start);
    labels.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return labels;
    start = dot + 1;
  }
}

bool is_two_lower_letters(std::string_view label) {
  return label.size() == 2 && is_lower_letter(label[0]) && is_lower_letter(label[1]);
}

// Capitals are accepted here because parse_firm_url lowers the host after cutting it out.
bool is_host_character(char c) { return is_lower_letter(c) || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '.' || c == '-'; }

// The URL with the host as the rules read it is also a URL to the system, with nothing
// hidden from the rules: no credentials, no port, the same host.
bool parses_as_the_same_host(const std::string& host, const std::string& rest) {
  const auto url = tq::platform::UrlComponents::parse(std::string(https_prefix) + host + rest);
  return url && url->scheme == "https" && !url->user && !url->password && !url->port && url->host &&
         ascii_lowercased(*url->host) == host;
}

}  // namespace

// DNS allows at most 63 characters in a label. Capitals fail, so callers lower the text first if
// case should not matter.
bool is_valid_label(std::string_view label) {
  if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
  return std::ranges::all_of(label, [](char c) { return is_lower_letter(c) || is_digit(c) || c == '-'; });
}

// A single name such as "localhost" fails for having one label, and a leading, trailing or doubled
// dot fails through its empty label.
bool is_valid_hostname(std::string_view host) {
  const auto labels = labels_of(host);
  if (labels.size() < 2 || !std::ranges::all_of(labels, is_valid_label)) return false;
  return !std::ranges::all_of(labels.back(), is_digit);
}

// Finds a colon and digits that run to the end or to a delimiter: "/a:8080/b" matches, "/12:30pm"
// does not. A colon without digits is passed over and the search goes on.
bool has_port_segment(std::string_view text) {
  for (auto colon = text.find(':'); colon != std::string_view::npos; colon = text.find(':', colon + 1)) {
    auto end = colon + 1;
    while (end < text.size() && is_digit(text[end])) ++end;
    if (end == colon + 1) continue;
    if (end == text.size() || text[end] == '/' || text[end] == '?' || text[end] == '#') return true;
  }
  return false;
}

std::optional<FirmUrl> parse_firm_url(std::string_view text) {
  if (text.size() > max_url_length || text.find('\\') != std::string_view::npos) return std::nullopt;
  // Admits visible ASCII only. Spaces, control characters and bytes of other encodings fail,
  // whether char is signed or not.
  if (!std::ranges::all_of(text, [](char c) { return c >= 33 && c <= 126; })) return std::nullopt;
  if (!ascii_lowercased(text.substr(0, https_prefix.size())).starts_with(https_prefix)) return std::nullopt;

  auto after_scheme = text.substr(https_prefix.size());
  // The host ends at the first character a host cannot contain. In "user@host" that is the "@", so
  // the remainder starts with it and is refused below.
  const auto host_end = std::ranges::find_if_not(after_scheme, is_host_character) - after_scheme.begin();
  auto host = ascii_lowercased(after_scheme.substr(0, static_cast<std::size_t>(host_end)));
  auto rest = std::string(after_scheme.substr(static_cast<std::size_t>(host_end)));
  // The default port is dropped, as it names the same place. ":4430/x" becomes "0/x" here and
  // fails the next check, and any other port fails there by its colon.
  if (rest.starts_with(":443")) rest.erase(0, 4);
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') return std::nullopt;
  if (!is_valid_hostname(host) || rest.find('@') != std::string::npos || has_port_segment(rest)) return std::nullopt;
  // Comes last because it needs the lowered host and a remainder without the port.
  if (!parses_as_the_same_host(host, rest)) return std::nullopt;
  return FirmUrl{std::move(host), std::move(rest)};
}

bool is_under_fleet_domain(std::string_view host, std::string_view fleet) {
  // The host must be longer than the fleet name and its dot. For "example.com", "a.example.com" is
  // under it, while "example.com" and "badexample.com" are not.
  return host.size() > fleet.size() + 1 && host.ends_with(fleet) && host[host.size() - fleet.size() - 1] == '.';
}

bool is_fleet_host(std::string_view host, std::string_view slug, std::string_view fleet) {
  const auto h = ascii_lowercased(host);
  const auto s = ascii_lowercased(slug);
  if (!is_valid_label(s) || !is_valid_hostname(h)) return false;
  std::string_view prefix;
  if (h == fleet) {
    prefix = "";
  } else if (is_under_fleet_domain(h, fleet)) {
    // A view into the lowered copy, which lives until the function returns.
    prefix = std::string_view(h).substr(0, h.size() - fleet.size() - 1);
  } else {
    return false;
  }
  // Refused before the slug is compared, so a firm whose slug is "www" does not match the reserved
  // host.
  if (is_one_of(reserved_fleet_prefixes, prefix)) return false;
  std::vector<std::string_view> pieces;
  for (auto label : labels_of(prefix)) {
    if (!label.empty()) pieces.push_back(label);
  }
  if (pieces.empty()) return false;
  if (pieces.size() == 1) {
    // The slug must come first, and only a listed suffix may follow: with "acme", "acme-api"
    // passes and "acmex" fails. Testing the start first also keeps substr within range.
    return pieces.front().starts_with(s) && is_one_of(fleet_host_suffixes, pieces.front().substr(s.size()));
  }
  // With several labels, the one next to the fleet domain must be the slug: "eu.acme" passes for
  // "acme", "acme.eu" does not.
  return pieces.back() == s;
}

// Keeps the last two labels, or three under a country's generic second level: "a.example.com"
// gives "example.com" and "a.example.co.uk" gives "example.co.uk". Shorter hosts come back whole.
std::string registrable_domain(std::string_view host) {
  const auto labels = labels_of(host);
  const bool country_second_level = labels.size() >= 3 && is_two_lower_letters(labels.back()) &&
                                    is_one_of(generic_second_level_labels, labels[labels.size() - 2]);
  const std::size_t keep = std::min(labels.size(), std::size_t{country_second_level ? 3u : 2u});
  const std::size_t first = labels.size() - keep;
  std::string domain;
  for (std::size_t i = first; i < labels.size(); ++i) {
    if (i != first) domain += '.';
    domain += labels[i];
  }
  return domain;
}

bool is_public_suffix_domain(std::string_view domain) {
  const auto labels = labels_of(domain);
  if (labels.size() == 2) {
    const auto first = labels[0];
    const auto last = labels[1];
    if (last == "ca" && is_one_of(province_labels, first)) return true;
    if (last == "uk" && is_one_of(uk_second_level_labels, first)) return true;
    // Covers other countries by pattern, so "com.au" counts without a table of its own.
    if (is_two_lower_letters(last) && is_one_of(generic_second_level_labels, first)) return true;
  }
  // An exact match: "github.io" is a suffix, but a name under it is not.
  return is_one_of(shared_hosting_suffixes, domain);
}

std::vector<std::string> allowed_custom_hosts(const std::vector<std::string>& entries, std::string_view fleet) {
  // The set removes duplicates and sorts, so when there are more than 20 hosts, the alphabetically
  // first 20 stay, whatever order they came in.
  std::set<std::string> kept;
  for (const auto& entry : entries) {
    if (entry.size() <= max_custom_host_length && is_valid_hostname(entry) && entry != fleet &&
        !is_under_fleet_domain(entry, fleet)) {
      kept.insert(entry);
    }
  }
  std::vector<std::string> hosts(kept.begin(), kept.end());
  if (hosts.size() > max_custom_hosts) hosts.resize(max_custom_hosts);
  return hosts;
}

}  // namespace zarvel::drive
