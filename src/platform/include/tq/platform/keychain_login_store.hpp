#pragma once

// The user's login keychain as a credential store: one password per (service, account), kept
// in the Secret Service of the user's session (the default collection). Its items are invisible
// to the data-protection keychain and the other way round. There is no fallback to a file:
// without a Secret Service there is no store.
//
// Every call is synchronous and blocks its caller for the round trips to the Secret Service;
// a store and its entries may be used from any thread, at the same time.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tq::platform {

class SecretServiceConnection;

// One password of the login keychain. Failures are described in words meant for a log.
class LoginKeychainEntry {
 public:
  // The password; none when no item exists. Stored bytes that are not UTF-8 are a failure.
  std::expected<std::optional<std::string>, std::string> get_password() const;
  // Creates the item, or replaces the password of the existing one.
  std::expected<void, std::string> set_password(std::string_view password) const;
  // Removes the item; succeeds also when there was none.
  std::expected<void, std::string> delete_credential() const;

 private:
  friend class LoginKeychainStore;
  LoginKeychainEntry(std::shared_ptr<SecretServiceConnection> connection, std::string service,
                     std::string account);

  std::shared_ptr<SecretServiceConnection> connection_;
  std::string service_;
  std::string account_;
};

class LoginKeychainStore {
 public:
  // Connects to the Secret Service on the session bus; fails with a description when none
  // answers (no session bus, or no Secret Service on it).
  static std::expected<LoginKeychainStore, std::string> create();

  // The entry for (service, account); nothing is asked of the Secret Service yet.
  LoginKeychainEntry entry(std::string service, std::string account) const;

 private:
  explicit LoginKeychainStore(std::shared_ptr<SecretServiceConnection> connection);

  std::shared_ptr<SecretServiceConnection> connection_;
};

}  // namespace tq::platform
