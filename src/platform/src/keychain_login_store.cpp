/*
 * Reads, writes and deletes login passwords in the Secret Service. The store opens one connection
 * and hands it to each entry it makes, so entries share it and keep it open after the store is
 * gone. An entry is only a service and account name until one of its methods calls the service.
 */
#include "tq/platform/keychain_login_store.hpp"

#include <unicode/utf8.h>

#include <cstdint>
#include <utility>

#include "keychain_secret_service.hpp"

namespace tq::platform {
namespace {

constexpr const char* kContentType = "text/plain";

bool is_utf8(const std::vector<std::uint8_t>& bytes) {
  const auto length = static_cast<std::int32_t>(bytes.size());
  std::int32_t offset = 0;
  while (offset < length) {
    UChar32 code_point = 0;
    // U8_NEXT moves offset past at least one byte and sets a negative code point for an ill-formed
    // sequence. Empty input never gets here and counts as valid.
    U8_NEXT(bytes.data(), offset, length, code_point);
    if (code_point < 0) return false;
  }
  return true;
}

}  // namespace

std::expected<LoginKeychainStore, std::string> LoginKeychainStore::create() {
  auto connection = SecretServiceConnection::open();
  if (!connection) return std::unexpected(std::move(connection.error()));
  return LoginKeychainStore(std::move(*connection));
}

LoginKeychainStore::LoginKeychainStore(std::shared_ptr<SecretServiceConnection> connection)
    : connection_(std::move(connection)) {}

LoginKeychainEntry LoginKeychainStore::entry(std::string service, std::string account) const {
  return LoginKeychainEntry(connection_, std::move(service), std::move(account));
}

LoginKeychainEntry::LoginKeychainEntry(std::shared_ptr<SecretServiceConnection> connection,
                                       std::string service, std::string account)
    : connection_(std::move(connection)), service_(std::move(service)), account_(std::move(account)) {}

std::expected<std::optional<std::string>, std::string> LoginKeychainEntry::get_password() const {
  auto found = connection_->lookup({KeychainKind::login, service_, account_, std::nullopt});
  if (!found) return std::unexpected(std::move(found.error()));
  // No entry is a success without a value, distinct from an empty password.
  if (!*found) return std::nullopt;
  if (!is_utf8(**found)) return std::unexpected("the stored password is not valid UTF-8");
  return std::string((*found)->begin(), (*found)->end());
}

std::expected<void, std::string> LoginKeychainEntry::set_password(std::string_view password) const {
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(password.data()),
                                            password.size());
  // Replaces the password already stored under the same service and account, if there is one.
  return connection_->store({KeychainKind::login, service_, account_, std::nullopt}, bytes, kContentType);
}

std::expected<void, std::string> LoginKeychainEntry::delete_credential() const {
  const auto cleared = connection_->clear({KeychainKind::login, service_, account_, std::nullopt});
  if (!cleared) return std::unexpected(cleared.error());
  // Whether an item was there is dropped: deleting an absent entry succeeds.
  return {};
}

}  // namespace tq::platform
