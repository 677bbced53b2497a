// A deliberately small view of registrable domains: enough to tell that two custom hosts of a
// firm lie under one domain the firm owns, and to refuse the suffixes under which anyone can
// obtain a name.

#include <algorithm>
#include <array>

#include "dns_labels.hpp"
#include "tq/api/host_rules.hpp"

namespace tq::api {

namespace {

// Second-level labels under which country domains register names (acme.co.uk, acme.com.au).
constexpr std::array<std::string_view, 8> kGenericSecondLevels = {"com", "org", "net", "gov",
                                                                  "edu", "ca",  "co",  "ac"};
// Provincial, territorial and federal labels under "ca".
constexpr std::array<std::string_view, 15> kCanadianSecondLevels = {
    "ab", "bc", "mb", "nb", "nf", "nl", "ns", "nt", "nu", "on", "pe", "qc", "sk", "yk", "gc"};
constexpr std::array<std::string_view, 11> kUkSecondLevels = {
    "police", "gov", "ltd", "net", "org", "plc", "sch", "nhs", "co", "ac", "me"};
// Shared-hosting suffixes from the private section of the Public Suffix List.
constexpr std::array<std::string_view, 14> kSharedHostingSuffixes = {
    // static-site and application hosting
    "github.io", "gitlab.io", "pages.dev", "netlify.app", "vercel.app", "herokuapp.com", "web.app",
    "firebaseapp.com", "azurewebsites.net",
    // a cloud provider's general service suffix
    "cloudapp.net",
    // a content-delivery network
    "cloudfront.net",
    // one tunnelling service
    "ngrok.io", "ngrok-free.app",
    // dynamic DNS
    "duckdns.org"};

template <std::size_t N>
bool is_one_of(std::string_view label, const std::array<std::string_view, N>& labels) {
  return std::ranges::find(labels, label) != labels.end();
}

bool is_two_letters(std::string_view label) {
  return label.size() == 2 &&
         std::ranges::all_of(label, [](char c) { return c >= 'a' && c <= 'z'; });
}

bool is_public_second_level(std::string_view first, std::string_view second) {
  if (second == "ca" && is_one_of(first, kCanadianSecondLevels)) return true;
  if (second == "uk" && is_one_of(first, kUkSecondLevels)) return true;
  return is_two_letters(second) && is_one_of(first, kGenericSecondLevels);
}

}  // namespace

std::string registrable_domain(std::string_view host) {
  const auto labels = split_labels(host);
  const std::size_t count = labels.size();
  std::size_t kept = std::min<std::size_t>(count, 2);
  if (count >= 3 && is_two_letters(labels[count - 1]) &&
      is_one_of(labels[count - 2], kGenericSecondLevels)) {
    kept = 3;
  }
  const auto first_kept = labels[count - kept];
  return std::string(host.substr(static_cast<std::size_t>(first_kept.data() - host.data())));
}

bool known_public_suffix(std::string_view domain) {
  const auto labels = split_labels(domain);
  if (labels.size() == 2 && is_public_second_level(labels[0], labels[1])) return true;
  return is_one_of(domain, kSharedHostingSuffixes);
}

}  // namespace tq::api
