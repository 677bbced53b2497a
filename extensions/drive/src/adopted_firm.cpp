/*
 * Reads the adopted firm's record from the shared defaults and hands it on only when its URLs obey
 * the host rules. stored_valid_firm decodes and validates the record without touching the
 * keychain; load_adopted_firm starts from that result and also requires the user-side confirmation
 * list for hosts outside the fleet domain. A failure at any step yields no firm at all, not a
 * partly filled one.
 */
#include "zarvel/drive/adopted_firm.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

#include "ascii.hpp"
#include "json_bytes.hpp"
#include "tq/platform/keychain_data_protection.hpp"
#include "zarvel/drive/firm_hosts.hpp"

namespace zarvel::drive {

namespace {

constexpr std::string_view firm_key = "zarvel.firm";
constexpr std::string_view confirmed_hosts_account_prefix = "firm_confirmed_hosts.";

// A host the firm may use for sign-in and its hub: one of its fleet hosts, or one of its
// custom hosts.
bool is_permitted_host(const std::string& host, const FirmRow& row, const std::vector<std::string>& custom,
                       std::string_view fleet) {
  return is_fleet_host(host, row.slug, fleet) || std::ranges::find(custom, host) != custom.end();
}

// The comparison is exact, so both sides must already have the same letter case; parse_firm_url
// delivers its host lowercased.
bool contains(const std::vector<std::string>& hosts, const std::string& host) {
  return std::ranges::find(hosts, host) != hosts.end();
}

// An API host outside the fleet domain is the firm's own only together with a sign-in host of
// the same registrable domain, and not one under which anybody may get a name.
bool custom_api_host_is_the_firms(const FirmUrl& api, const std::optional<FirmUrl>& issuer,
                                  const std::vector<std::string>& custom) {
  // With "api.acme.com" and "login.acme.com" both listed, the two registrable domains are
  // "acme.com" and the check passes; with "login.other.com" as the sign-in host it fails.
  if (!issuer || !contains(custom, api.host) || !contains(custom, issuer->host)) return false;
  const auto domain = registrable_domain(api.host);
  return domain == registrable_domain(issuer->host) && !is_public_suffix_domain(domain);
}

}  // namespace

// The slug is lowercased for the account name, so "Acme" and "acme" share one list. A failed
// lookup, bytes that are not a JSON array, or a single entry that is not a string give none; an
// empty array gives an empty list.
std::optional<std::vector<std::string>> KeychainFirmConfirmations::read_confirmed_hosts(const std::string& slug) const {
  const auto found = tq::platform::DataProtectionKeychain::for_this_process().copy_matching(
      {service_, std::string(confirmed_hosts_account_prefix) + ascii_lowercased(slug), access_group_});
  if (found.status != tq::platform::kErrSecSuccess) return std::nullopt;
  const auto list = parse_json_bytes(found.data);
  if (!list || !list->is_array()) return std::nullopt;
  std::vector<std::string> hosts;
  for (const auto& host : *list) {
    if (!host.is_string()) return std::nullopt;
    hosts.push_back(host.get<std::string>());
  }
  return hosts;
}

bool validate_firm_row(const FirmRow& row, std::string_view fleet) {
  const auto custom = allowed_custom_hosts(row.custom_domains, fleet);
  const auto api = parse_firm_url(row.api_base_url);
  const auto issuer = parse_firm_url(row.oidc_issuer);
  const auto hub = parse_firm_url(row.hub_url);
  if (!api) return false;
  // Sign-in and the hub on the API's own host would let the API vouch for itself.
  if (issuer && issuer->host == api->host) return false;
  if (hub && hub->host == api->host) return false;
  if (!is_fleet_host(api->host, row.slug, fleet) && !custom_api_host_is_the_firms(*api, issuer, custom)) return false;
  // The path must be exactly "/oidc", so "/oidc/" is refused. Testing for a missing issuer first
  // keeps the dereferences after it valid.
  if (!issuer || issuer->rest != "/oidc" || !is_permitted_host(issuer->host, row, custom, fleet)) return false;
  if (!hub || (!hub->rest.empty() && hub->rest != "/") || !is_permitted_host(hub->host, row, custom, fleet)) {
    return false;
  }
  return true;
}

// A host that is the fleet domain itself or lies under it needs no confirmation. The list may hold
// repeats, which do no harm because the caller only tests membership.
std::vector<std::string> hosts_needing_confirmation(const FirmRow& row, std::string_view fleet) {
  std::vector<std::string> hosts;
  for (const auto* url : {&row.api_base_url, &row.oidc_issuer, &row.hub_url}) {
    const auto parsed = parse_firm_url(*url);
    if (parsed && parsed->host != fleet && !is_under_fleet_domain(parsed->host, fleet)) hosts.push_back(parsed->host);
  }
  return hosts;
}

std::optional<FirmRow> stored_valid_firm(const tq::platform::DefaultsSuite& defaults, std::string_view fleet) {
  const auto stored = defaults.data_for_key(firm_key);
  if (!stored) return std::nullopt;
  auto row = decode_firm_row(*stored);
  if (!row || !validate_firm_row(*row, fleet)) return std::nullopt;
  return row;
}

std::optional<FirmRow> load_adopted_firm(const tq::platform::DefaultsSuite& defaults, std::string_view fleet,
                                         const FirmConfirmations& confirmations) {
  auto row = stored_valid_firm(defaults, fleet);
  if (!row) return std::nullopt;
  const auto hosts = hosts_needing_confirmation(*row, fleet);
  // With all three URLs on fleet hosts the keychain is not read, and the custom domains, which
  // nobody has confirmed, are dropped.
  if (hosts.empty()) {
    row->custom_domains.clear();
    return row;
  }
  const auto list = confirmations.read_confirmed_hosts(row->slug);
  if (!list) return std::nullopt;
  const std::set<std::string> confirmed(list->begin(), list->end());
  // One unconfirmed host withholds the whole firm.
  if (confirmed.empty() || !std::ranges::all_of(hosts, [&](const auto& host) { return confirmed.contains(host); })) {
    return std::nullopt;
  }
  // Custom domains beyond the URLs' hosts do not withhold the firm; the unconfirmed ones are just
  // removed.
  std::erase_if(row->custom_domains, [&](const auto& domain) { return !confirmed.contains(domain); });
  return row;
}

}  // namespace zarvel::drive
