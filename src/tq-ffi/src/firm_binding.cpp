/*
 * Decides from the configuration which keychain scope the core uses and, for a firm-bound core,
 * which hosts it accepts. firm_binding picks single-firm or firm-bound, then checks slug and
 * domain, keychain item and hosts in that order. The first failure ends it with a sentence for the
 * host, and a firm's scope is built only once all three have passed.
 */
#include "firm_binding.hpp"

namespace tq {

namespace {

// A single-firm core keeps its token in the single-firm item, or where the host points it.
FirmBinding single_firm_binding(const TqConfig& config) {
  // Starts from the default scope and replaces only the parts the host set, so either override
  // works without the other.
  auto scope = api::CredentialScope::velmora();
  if (config.keychain_service) scope.service = *config.keychain_service;
  if (config.keychain_access_group) scope.access_group = *config.keychain_access_group;
  return {std::move(scope), std::nullopt};
}

std::expected<api::FirmHostRule, std::string> firm_rule(const TqConfig& config) {
  if (!config.firm_slug) return std::unexpected("firm_domain was given without firm_slug");
  if (!config.firm_domain) return std::unexpected("firm_slug was given without firm_domain");
  auto rule = api::FirmHostRule::create(*config.firm_slug, *config.firm_domain);
  if (!rule) {
    return std::unexpected("not a firm slug / fleet domain: " + *config.firm_slug + " / " +
                           *config.firm_domain);
  }
  return rule->with_custom_hosts(config.firm_custom_domains.value_or(std::vector<std::string>{}));
}

// A firm-bound core must never read or overwrite the single-firm build's token.
std::expected<void, std::string> check_own_keychain_item(const TqConfig& config) {
  const auto& service = config.keychain_service;
  if (!service || service->empty() || *service == api::kVelmoraKeychainService) {
    return std::unexpected("a firm-bound core needs its own keychain_service");
  }
  // The access group is optional: an unset one never equals the constant and passes.
  if (config.keychain_access_group == api::kVelmoraAccessGroup) {
    return std::unexpected("a firm-bound core may not use Velmora CPA's access group");
  }
  return {};
}

std::expected<void, std::string> check_hosts(const TqConfig& config,
                                             const api::FirmHostRule& rule) {
  if (!rule.allows_api_url(config.api_base_url, config.oidc_issuer)) {
    return std::unexpected("api_base_url " + config.api_base_url + " is not a host of firm " +
                           rule.slug());
  }
  if (!rule.allows_url_or_custom(config.oidc_issuer)) {
    return std::unexpected("oidc_issuer " + config.oidc_issuer + " is not a host of firm " +
                           rule.slug());
  }
  return {};
}

}  // namespace

std::expected<FirmBinding, std::string> firm_binding(const TqConfig& config) {
  // Either setting alone counts as firm-bound, so a slug without a domain is refused by firm_rule
  // instead of quietly falling back to the single-firm keychain item.
  if (!config.firm_slug && !config.firm_domain) return single_firm_binding(config);

  auto rule = firm_rule(config);
  if (!rule) return std::unexpected(std::move(rule.error()));
  if (auto own_item = check_own_keychain_item(config); !own_item) {
    return std::unexpected(std::move(own_item.error()));
  }
  if (auto hosts = check_hosts(config, *rule); !hosts) {
    return std::unexpected(std::move(hosts.error()));
  }
  // keychain_service can be dereferenced because check_own_keychain_item has refused an absent
  // one. The slug is read here, before the rule is moved into the result.
  auto scope = api::CredentialScope::for_firm(*config.keychain_service, rule->slug(),
                                              config.keychain_access_group);
  return FirmBinding{std::move(scope), std::move(*rule)};
}

}  // namespace tq
