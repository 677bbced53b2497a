#include "tq/api/host_rules.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <nlohmann/json.hpp>

#include "dns_labels.hpp"
#include "tq/base/ascii_text.hpp"

namespace tq::api {

namespace {

constexpr std::size_t kMaxLabelLength = 63;
constexpr std::size_t kMaxCustomHostBytes = 253;
constexpr std::size_t kMaxCustomHosts = 20;
// The service's own hosts under the fleet domain, which no firm may claim.
constexpr std::array<std::string_view, 3> kReservedPrefixes = {"my", "platform", "www"};
// The fleet hosts of a firm are its slug followed by one of these.
constexpr std::array<std::string_view, 4> kFirmHostSuffixes = {"", "-api", "-auth", "-my"};

bool is_label_character(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-';
}

// 1 to 63 digits, letters a to z and hyphens, with no hyphen at either end. Slugs follow the
// same rule, so a firm's slug is always usable as a label.
bool is_host_label(std::string_view label) {
  return !label.empty() && label.size() <= kMaxLabelLength && label.front() != '-' &&
         label.back() != '-' && std::ranges::all_of(label, is_label_character);
}

bool is_all_digits(std::string_view label) {
  return std::ranges::all_of(label, [](char c) { return c >= '0' && c <= '9'; });
}

// What stands before "." + `domain` at the end of `host`; none when `host` is not under it.
std::optional<std::string_view> prefix_under(std::string_view host, std::string_view domain) {
  if (host.size() <= domain.size() + 1 || !host.ends_with(domain)) return std::nullopt;
  const std::size_t dot = host.size() - domain.size() - 1;
  if (host[dot] != '.') return std::nullopt;
  return host.substr(0, dot);
}

bool is_fleet_or_under(std::string_view host, std::string_view fleet_domain) {
  return host == fleet_domain || prefix_under(host, fleet_domain).has_value();
}

bool is_firm_prefix(std::string_view prefix, std::string_view slug) {
  if (std::ranges::find(kReservedPrefixes, prefix) != kReservedPrefixes.end()) return false;
  const auto labels = split_labels(prefix);
  if (labels.size() > 1) return labels.back() == slug;
  return std::ranges::any_of(kFirmHostSuffixes, [&](std::string_view suffix) {
    return prefix.size() == slug.size() + suffix.size() && prefix.starts_with(slug) &&
           prefix.ends_with(suffix);
  });
}

}  // namespace

std::optional<FirmHostRule> FirmHostRule::create(std::string_view slug,
                                                 std::string_view fleet_domain) {
  while (fleet_domain.ends_with('.')) fleet_domain.remove_suffix(1);
  std::string lowered_slug = base::ascii_lower(slug);
  std::string lowered_domain = base::ascii_lower(fleet_domain);
  if (!is_host_label(lowered_slug) || !is_dns_name(lowered_domain)) return std::nullopt;
  return FirmHostRule(std::move(lowered_slug), std::move(lowered_domain));
}

FirmHostRule FirmHostRule::with_custom_domains(const nlohmann::json& value) const {
  FirmHostRule rule(slug_, fleet_domain_);
  if (!value.is_array()) return rule;
  for (const auto& element : value) {
    if (!element.is_string()) continue;
    const auto& host = element.get_ref<const std::string&>();
    if (host.size() <= kMaxCustomHostBytes && is_dns_name(host) &&
        !is_fleet_or_under(host, fleet_domain_)) {
      rule.custom_hosts_.insert(host);
    }
  }
  if (rule.custom_hosts_.size() > kMaxCustomHosts) {
    rule.custom_hosts_.erase(std::next(rule.custom_hosts_.begin(), kMaxCustomHosts),
                             rule.custom_hosts_.end());
  }
  return rule;
}

FirmHostRule FirmHostRule::with_custom_hosts(std::span<const std::string> hosts) const {
  auto array = nlohmann::json::array();
  for (const auto& host : hosts) array.push_back(host);
  return with_custom_domains(array);
}

bool FirmHostRule::allows_host(std::string_view host) const {
  const std::string lowered = base::ascii_lower(host);
  if (!is_dns_name(lowered)) return false;
  const auto prefix = prefix_under(lowered, fleet_domain_);
  return prefix && is_firm_prefix(*prefix, slug_);
}

bool FirmHostRule::allows_host_or_custom(std::string_view host) const {
  return allows_host(host) || is_custom_host(base::ascii_lower(host));
}

bool FirmHostRule::allows_api_host(std::string_view api_host,
                                   std::optional<std::string_view> issuer_host) const {
  const std::string api = base::ascii_lower(api_host);
  const std::optional<std::string> issuer =
      issuer_host ? std::optional(base::ascii_lower(*issuer_host)) : std::nullopt;
  // The API and the sign-in server never share a host.
  if (issuer == api) return false;
  if (allows_host(api)) return true;
  if (!issuer) return false;
  // Outside the fleet both must be the firm's own hosts under one domain that the firm owns,
  // not a suffix under which anyone can get a name.
  if (!is_custom_host(api) || !is_custom_host(*issuer)) return false;
  const std::string shared_domain = registrable_domain(api);
  return shared_domain == registrable_domain(*issuer) && !known_public_suffix(shared_domain);
}

bool FirmHostRule::allows_api_url(std::string_view api_url, std::string_view issuer_url) const {
  const auto api = https_domain_of(api_url);
  if (!api) return false;
  const auto issuer = https_domain_of(issuer_url);
  return allows_api_host(*api, issuer ? std::optional<std::string_view>(*issuer) : std::nullopt);
}

bool FirmHostRule::allows_url_or_custom(std::string_view url) const {
  const auto host = https_domain_of(url);
  return host && allows_host_or_custom(*host);
}

bool FirmHostRule::is_custom_host(const std::string& lowered_host) const {
  return custom_hosts_.contains(lowered_host) && !is_fleet_or_under(lowered_host, fleet_domain_);
}

bool is_dns_name(std::string_view name) {
  const auto labels = split_labels(name);
  return labels.size() >= 2 && std::ranges::all_of(labels, is_host_label) &&
         !is_all_digits(labels.back());
}

}  // namespace tq::api
