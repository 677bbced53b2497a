/*
 * Answers generic-password calls with OsStatus codes, backed by the Secret Service. Each operation
 * first tests the query's access group against the entitled groups, then opens a connection, and
 * only then touches the item. The process-wide instance takes those groups from an environment
 * variable.
 */
#include "tq/platform/keychain_data_protection.hpp"

#include <cstdlib>
#include <string_view>
#include <utility>

#include "keychain_secret_service.hpp"

namespace tq::platform {
namespace {

constexpr const char* kEntitlementVariable = "TQ_KEYCHAIN_ACCESS_GROUPS";
constexpr const char* kContentType = "application/octet-stream";

std::set<std::string> groups_listed_in(std::string_view list) {
  std::set<std::string> groups;
  while (!list.empty()) {
    const auto comma = list.find(',');
    // Without a comma, `comma` is npos and substr takes the whole rest. "a,,b" gives a and b, as
    // empty names are skipped; spaces are kept as part of a name.
    const auto group = list.substr(0, comma);
    if (!group.empty()) groups.emplace(group);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
  return groups;
}

// The key holds views into the query, so the query must outlive the call the key is used in.
SecretItemKey key_of(const GenericPasswordQuery& query) {
  return {KeychainKind::data_protection, query.service, query.account, query.access_group};
}

}  // namespace

const DataProtectionKeychain& DataProtectionKeychain::for_this_process() {
  // Read on first use only: later changes to the variable have no effect. An unset variable means
  // no groups, so every query is refused.
  static const DataProtectionKeychain keychain([] {
    const char* listed = std::getenv(kEntitlementVariable);
    return groups_listed_in(listed == nullptr ? "" : listed);
  }());
  return keychain;
}

DataProtectionKeychain::DataProtectionKeychain(std::set<std::string> entitled_groups)
    : entitled_groups_(std::move(entitled_groups)) {}

bool DataProtectionKeychain::entitled_to(const std::string& access_group) const {
  return entitled_groups_.contains(access_group);
}

KeychainCopyResult DataProtectionKeychain::copy_matching(const GenericPasswordQuery& query) const {
  if (!entitled_to(query.access_group)) return {kErrSecMissingEntitlement, {}};
  const auto connection = SecretServiceConnection::open();
  if (!connection) return {kErrSecNotAvailable, {}};
  auto found = (*connection)->lookup(key_of(query));
  // The outer result tells a failed call, the inner optional a missing item.
  if (!found) return {kErrSecNotAvailable, {}};
  if (!*found) return {kErrSecItemNotFound, {}};
  return {kErrSecSuccess, std::move(**found)};
}

OsStatus DataProtectionKeychain::update(const GenericPasswordQuery& query,
                                        std::span<const std::uint8_t> data) const {
  if (!entitled_to(query.access_group)) return kErrSecMissingEntitlement;
  const auto connection = SecretServiceConnection::open();
  if (!connection) return kErrSecNotAvailable;
  // store() would create a missing item, so this lookup is what limits update to existing ones.
  const auto found = (*connection)->lookup(key_of(query));
  if (!found) return kErrSecNotAvailable;
  if (!*found) return kErrSecItemNotFound;
  return (*connection)->store(key_of(query), data, kContentType) ? kErrSecSuccess : kErrSecNotAvailable;
}

OsStatus DataProtectionKeychain::add(const GenericPasswordQuery& query, std::span<const std::uint8_t> data) const {
  if (!entitled_to(query.access_group)) return kErrSecMissingEntitlement;
  const auto connection = SecretServiceConnection::open();
  if (!connection) return kErrSecNotAvailable;
  const auto found = (*connection)->lookup(key_of(query));
  if (!found) return kErrSecNotAvailable;
  // store() would replace the secret, so a match has to stop here.
  if (*found) return kErrSecDuplicateItem;
  return (*connection)->store(key_of(query), data, kContentType) ? kErrSecSuccess : kErrSecNotAvailable;
}

OsStatus DataProtectionKeychain::remove(const GenericPasswordQuery& query) const {
  if (!entitled_to(query.access_group)) return kErrSecMissingEntitlement;
  const auto connection = SecretServiceConnection::open();
  if (!connection) return kErrSecNotAvailable;
  // clear() itself tells whether an item matched, so no lookup comes first.
  const auto cleared = (*connection)->clear(key_of(query));
  if (!cleared) return kErrSecNotAvailable;
  return *cleared ? kErrSecSuccess : kErrSecItemNotFound;
}

}  // namespace tq::platform
