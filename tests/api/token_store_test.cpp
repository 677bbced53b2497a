// The credential store over a real Secret Service: every test runs inside
// tests/support/with-secret-service with a throw-away gnome-keyring of its own, and its body in
// a fresh process, since the entitlement and the login-keychain handle are fixed per process.

#include <tq/api/token_store.hpp>
#include <tq/platform/keychain_data_protection.hpp>
#include <tq/platform/keychain_login_store.hpp>
#include <tq/testing/fresh_process.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace {

using tq::api::ApiError;
using tq::api::CredentialScope;
using tq::platform::DataProtectionKeychain;
using tq::platform::GenericPasswordQuery;
using tq::testing::EnvironmentChanges;
using tq::testing::in_fresh_process;

// Runs get_in, set_in and delete_in against two keychains and checks which one holds the token
// afterwards. A scope with a group goes to the data-protection keychain when the process is
// entitled; without the entitlement, or without a group, the login keychain is used. The helpers
// below open both keychains directly, so that a test can plant or inspect an item without going
// through the store under test. Each test first calls in_fresh_process and returns at once where
// that answers false.
const std::string kService = "com.example.tq.test";
const std::string kAccount = "oidc_refresh_token.acme";
const std::string kGroup = "TEAM123.com.example.tq.shared";
const CredentialScope kGroupScope{kService, kAccount, kGroup};
const CredentialScope kLoginScope{kService, kAccount, std::nullopt};
const GenericPasswordQuery kGroupItem{kService, kAccount, kGroup};

const EnvironmentChanges kEntitled{{"TQ_KEYCHAIN_ACCESS_GROUPS", kGroup}};
const EnvironmentChanges kNotEntitled{{"TQ_KEYCHAIN_ACCESS_GROUPS", std::nullopt}};

// The two keychains as another process would see them.
const DataProtectionKeychain& data_protection() {
  static const DataProtectionKeychain keychain({kGroup});
  return keychain;
}

// Makes a new store on each call, so it follows the current environment even when the token store
// in the same process holds on to an earlier failure. The last test depends on that.
tq::platform::LoginKeychainEntry login_item() {
  auto store = tq::platform::LoginKeychainStore::create();
  if (!store) throw std::runtime_error(store.error());
  return store->entry(kService, kAccount);
}

std::optional<std::string> in_login_keychain() { return login_item().get_password().value(); }

// A missing item is an empty optional. Another bad status is recorded as a failure but does not
// stop the function, because an ASSERT macro cannot be used where a value is returned.
std::optional<std::string> in_data_protection_keychain() {
  const auto copied = data_protection().copy_matching(kGroupItem);
  if (copied.status == tq::platform::kErrSecItemNotFound) return std::nullopt;
  EXPECT_EQ(copied.status, tq::platform::kErrSecSuccess);
  return std::string(copied.data.begin(), copied.data.end());
}

// A failed read also returns an empty optional, but the recorded failure keeps it from passing as
// "nothing stored" in a comparison with nullopt.
std::optional<std::string> read(const CredentialScope& scope) {
  auto token = tq::api::get_in(scope);
  if (!token) {
    ADD_FAILURE() << token.error().to_string();
    return std::nullopt;
  }
  return *token;
}

void write(const CredentialScope& scope, const std::string& token) {
  const auto written = tq::api::set_in(scope, token);
  if (!written) ADD_FAILURE() << written.error().to_string();
}

// The Keyring text of a failed operation, or what happened instead.
template <class Result>
std::string keyring_failure(const Result& result) {
  // Success gets a text of its own, so callers can compare outcomes as plain strings and a
  // mismatch shows what happened.
  if (result) return "(it succeeded)";
  const auto* keyring = result.error().template get_if<ApiError::Keyring>();
  return keyring != nullptr ? keyring->message : "not Keyring: " + result.error().to_string();
}

TEST(TokenStore, AnEntitledReadDoesNotLookIntoTheLoginKeychain) {
  if (!in_fresh_process(kEntitled)) return;
  ASSERT_TRUE(login_item().set_password("only in the login keychain"));

  EXPECT_EQ(read(kGroupScope), std::nullopt);
}

TEST(TokenStore, AnEntitledProcessKeepsAGroupsTokenInTheDataProtectionKeychain) {
  if (!in_fresh_process(kEntitled)) return;

  write(kGroupScope, "first");
  write(kGroupScope, "second");

  EXPECT_EQ(read(kGroupScope), "second");
  EXPECT_EQ(in_data_protection_keychain(), "second");
  EXPECT_EQ(in_login_keychain(), std::nullopt);
}

struct LoginCase {
  const char* name;
  EnvironmentChanges environment;
  CredentialScope scope;

  // GoogleTest prints a parameter through this function; a type without one may be shown as raw
  // bytes.
  friend void PrintTo(const LoginCase& login_case, std::ostream* out) { *out << login_case.name; }
};

class TokenStoreInLoginKeychain : public ::testing::TestWithParam<LoginCase> {};

TEST_P(TokenStoreInLoginKeychain, ReadsWritesAndDeletesThere) {
  if (!in_fresh_process(GetParam().environment)) return;
  const auto& scope = GetParam().scope;

  EXPECT_EQ(read(scope), std::nullopt);
  write(scope, "first");
  write(scope, "second");
  EXPECT_EQ(in_login_keychain(), "second");
  EXPECT_EQ(read(scope), "second");
  // This looks up the group's item in both cases, including the one whose scope has no group.
  EXPECT_EQ(in_data_protection_keychain(), std::nullopt);

  tq::api::delete_in(scope);
  EXPECT_EQ(in_login_keychain(), std::nullopt);
  EXPECT_EQ(read(scope), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TokenStoreInLoginKeychain,
    ::testing::Values(LoginCase{"GroupWithoutEntitlement", kNotEntitled, kGroupScope},
                      LoginCase{"NoGroup", kEntitled, kLoginScope}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TokenStore, DeleteWithAGroupClearsBothKeychainsAndNeedsNothingStored) {
  if (!in_fresh_process(kEntitled)) return;
  tq::api::delete_in(kGroupScope);

  // Planted directly, because an entitled write goes to the other keychain. Both now hold an item
  // for the same account, and a single delete has to clear the two.
  ASSERT_TRUE(login_item().set_password("left by an earlier, unentitled run"));
  write(kGroupScope, "shared");
  tq::api::delete_in(kGroupScope);

  EXPECT_EQ(in_login_keychain(), std::nullopt);
  EXPECT_EQ(in_data_protection_keychain(), std::nullopt);
}

TEST(TokenStore, ReadsBytesThatAreNotUtf8WithReplacementCharacters) {
  if (!in_fresh_process(kEntitled)) return;
  // 0xFF cannot occur in UTF-8 and becomes one U+FFFD. 0xE2 0x82 begins a three-byte character
  // that 'c' cuts short, and the pair becomes one U+FFFD, not two. 0xC3 0xA9 is a valid é and
  // stays.
  const std::vector<std::uint8_t> stored = {'a', 0xFF, 'b', 0xE2, 0x82, 'c', 0xC3, 0xA9};
  ASSERT_EQ(data_protection().add(kGroupItem, stored), tq::platform::kErrSecSuccess);

  EXPECT_EQ(read(kGroupScope), "a\uFFFDb\uFFFDc\u00E9");
}

TEST(TokenStore, WithoutASecretServiceReadsAndWritesFailAlikeAndDeletesSucceed) {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_NE(bus, nullptr) << "run inside tests/support/with-secret-service";
  // The real bus address travels under a second name, since the first is overwritten with a path
  // that leads nowhere and the test needs the real one again near its end.
  if (!in_fresh_process({{"TQ_KEYCHAIN_ACCESS_GROUPS", kGroup},
                         {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"},
                         {"TQ_TEST_REACHABLE_BUS", bus}})) {
    return;
  }

  const std::string failure = keyring_failure(tq::api::get_in(kLoginScope));
  EXPECT_NE(failure, "(it succeeded)");
  EXPECT_EQ(keyring_failure(tq::api::get_in(kLoginScope)), failure);
  EXPECT_EQ(keyring_failure(tq::api::set_in(kLoginScope, "token")), failure);
  tq::api::delete_in(kLoginScope);

  // With a group, the error names the keychain call and its status, so reads and writes differ
  // here, whereas the login keychain gives one text for both.
  EXPECT_EQ(keyring_failure(tq::api::get_in(kGroupScope)), "SecItemCopyMatching status -25291");
  EXPECT_EQ(keyring_failure(tq::api::set_in(kGroupScope, "token")), "SecItemAdd status -25291");
  tq::api::delete_in(kGroupScope);

  // The store is not made again once the Secret Service can be reached.
  setenv("DBUS_SESSION_BUS_ADDRESS", std::getenv("TQ_TEST_REACHABLE_BUS"), 1);
  // Proves that the bus answers again in this process, so the unchanged failure below can only
  // come from what the token store kept.
  ASSERT_TRUE(login_item().set_password("reachable now"));
  EXPECT_EQ(keyring_failure(tq::api::get_in(kLoginScope)), failure);
}

}  // namespace
