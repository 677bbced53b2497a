#include "tq/api/token_store.hpp"

#include <tq/platform/keychain_data_protection.hpp>
#include <tq/platform/keychain_login_store.hpp>

#include <cstdint>
#include <span>
#include <utility>

#include "tq/base/unicode_text.hpp"

namespace tq::api {
namespace {

using platform::OsStatus;

// The data-protection keychain, answering the platform's statuses.
namespace dp {

platform::GenericPasswordQuery base_pairs(const std::string& access_group, const CredentialScope& scope) {
  return {scope.service, scope.account, access_group};
}

platform::KeychainCopyResult get(const platform::GenericPasswordQuery& query) {
  return platform::DataProtectionKeychain::for_this_process().copy_matching(query);
}

// An update of the existing item, else a new item: the status of the last call.
OsStatus set(const platform::GenericPasswordQuery& query, std::span<const std::uint8_t> value) {
  const auto& keychain = platform::DataProtectionKeychain::for_this_process();
  const OsStatus updated = keychain.update(query, value);
  if (updated != platform::kErrSecItemNotFound) return updated;
  return keychain.add(query, value);
}

OsStatus remove(const platform::GenericPasswordQuery& query) {
  return platform::DataProtectionKeychain::for_this_process().remove(query);
}

}  // namespace dp

using StoreHandle = std::expected<platform::LoginKeychainStore, std::string>;

// Created by the first operation that needs the login keychain; a failed creation is final
// for the life of the process.
const StoreHandle& platform_store() {
  static const StoreHandle handle = platform::LoginKeychainStore::create();
  return handle;
}

std::expected<platform::LoginKeychainEntry, ApiError> fallback(const CredentialScope& scope) {
  const auto& store = platform_store();
  if (!store) return std::unexpected(ApiError::keyring(store.error()));
  return store->entry(scope.service, scope.account);
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

ApiError status_failure(const char* call, OsStatus status) {
  return ApiError::keyring(std::string(call) + " status " + std::to_string(status));
}

}  // namespace

std::expected<std::optional<std::string>, ApiError> get_in(const CredentialScope& scope) {
  if (scope.access_group) {
    const auto found = dp::get(dp::base_pairs(*scope.access_group, scope));
    if (found.status == platform::kErrSecSuccess) return base::decode_utf8_lossy(found.data);
    if (found.status == platform::kErrSecItemNotFound) return std::nullopt;
    if (found.status != platform::kErrSecMissingEntitlement) {
      return std::unexpected(status_failure("SecItemCopyMatching", found.status));
    }
  }
  const auto entry = fallback(scope);
  if (!entry) return std::unexpected(entry.error());
  auto password = entry->get_password();
  if (!password) return std::unexpected(ApiError::keyring(std::move(password.error())));
  return std::move(*password);
}

std::expected<void, ApiError> set_in(const CredentialScope& scope, std::string_view token) {
  if (scope.access_group) {
    const OsStatus status = dp::set(dp::base_pairs(*scope.access_group, scope), bytes_of(token));
    if (status == platform::kErrSecSuccess) return {};
    // The update's failure is reported under the add's name too: callers see one write.
    if (status != platform::kErrSecMissingEntitlement) return std::unexpected(status_failure("SecItemAdd", status));
  }
  const auto entry = fallback(scope);
  if (!entry) return std::unexpected(entry.error());
  auto stored = entry->set_password(token);
  if (!stored) return std::unexpected(ApiError::keyring(std::move(stored.error())));
  return {};
}

void delete_in(const CredentialScope& scope) {
  // Whatever either keychain answers, the item is as gone as it can be made: a delete reports
  // nothing.
  if (scope.access_group) dp::remove(dp::base_pairs(*scope.access_group, scope));
  if (const auto entry = fallback(scope)) entry->delete_credential();
}

}  // namespace tq::api
