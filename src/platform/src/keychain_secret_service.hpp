#pragma once

// The Secret Service behind both keychain stand-ins. Their items share one schema; its
// "keychain" attribute keeps the data-protection items and the login items apart, so that
// neither keychain ever finds the other's.

#include <libsecret/secret.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tq::platform {

enum class KeychainKind { data_protection, login };

// The attributes of one item. The views must outlive the call they are passed to.
struct SecretItemKey {
  KeychainKind keychain = KeychainKind::login;
  std::string_view service;
  std::string_view account;
  std::optional<std::string_view> access_group;  // data-protection items only
};

// A session with the Secret Service of the session bus. Failures are GLib's words, prefixed.
class SecretServiceConnection {
 public:
  static std::expected<std::shared_ptr<SecretServiceConnection>, std::string> open();

  SecretServiceConnection(const SecretServiceConnection&) = delete;
  SecretServiceConnection& operator=(const SecretServiceConnection&) = delete;
  ~SecretServiceConnection();

  // The item's bytes; none when no item matches.
  std::expected<std::optional<std::vector<std::uint8_t>>, std::string> lookup(const SecretItemKey& key) const;
  // Creates the item in the default collection, or replaces the secret of the matching one.
  std::expected<void, std::string> store(const SecretItemKey& key, std::span<const std::uint8_t> secret,
                                         const char* content_type) const;
  // Deletes the matching item; answers whether there was one.
  std::expected<bool, std::string> clear(const SecretItemKey& key) const;

 private:
  explicit SecretServiceConnection(SecretService* service) : service_(service) {}

  SecretService* service_;  // one reference, owned
};

}  // namespace tq::platform
