#pragma once

// Which hosts a firm-bound core may talk to: the firm's hosts under the service's fleet
// domain, and the custom host names the firm uses outside it.

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace tq::api {

class FirmHostRule {
 public:
  // The slug and domain lower-cased (ASCII), trailing dots removed from the domain; none when
  // either is not valid.
  static std::optional<FirmHostRule> create(std::string_view slug, std::string_view fleet_domain);

  // The rule with its custom hosts replaced by the usable strings of a JSON array.
  FirmHostRule with_custom_domains(const nlohmann::json& value) const;
  FirmHostRule with_custom_hosts(std::span<const std::string> hosts) const;

  const std::string& slug() const { return slug_; }
  const std::string& fleet_domain() const { return fleet_domain_; }
  const std::set<std::string>& custom_hosts() const { return custom_hosts_; }

  bool allows_host(std::string_view host) const;
  bool allows_host_or_custom(std::string_view host) const;
  bool allows_api_host(std::string_view api_host, std::optional<std::string_view> issuer_host) const;
  bool allows_api_url(std::string_view api_url, std::string_view issuer_url) const;
  bool allows_url_or_custom(std::string_view url) const;

  friend bool operator==(const FirmHostRule&, const FirmHostRule&) = default;

 private:
  FirmHostRule(std::string slug, std::string fleet_domain)
      : slug_(std::move(slug)), fleet_domain_(std::move(fleet_domain)) {}

  // One of the custom hosts, and neither the fleet domain nor under it.
  bool is_custom_host(const std::string& lowered_host) const;

  std::string slug_;
  std::string fleet_domain_;
  std::set<std::string> custom_hosts_;  // sorted by bytes, at most 20
};

bool is_dns_name(std::string_view name);
// The host of an https URL without credentials or a non-default port, as the WHATWG parser
// normalises it (lower case, internationalised names in ASCII form); none otherwise.
std::optional<std::string> https_domain_of(std::string_view url);
std::string registrable_domain(std::string_view host);
bool known_public_suffix(std::string_view domain);

}  // namespace tq::api
