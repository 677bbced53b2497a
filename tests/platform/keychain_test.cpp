// The keychain stand-ins over a real Secret Service: every test runs inside
// tests/support/with-secret-service, with a throw-away gnome-keyring of its own.

#include <libsecret/secret.h>
#include <tq/platform/keychain_data_protection.hpp>
#include <tq/platform/keychain_login_store.hpp>
#include <tq/testing/fresh_process.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using tq::platform::DataProtectionKeychain;
using tq::platform::GenericPasswordQuery;
using tq::platform::LoginKeychainStore;
using namespace std::string_literals;

const std::string kService = "com.example.tq.test";
const std::string kAccount = "oidc_refresh_token";
const std::string kGroup = "TEAM123.com.example.tq.shared";
const std::string kOtherGroup = "TEAM123.com.example.tq.other";

const GenericPasswordQuery kItem{kService, kAccount, kGroup};

std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Items of the session's Secret Service whose "service" attribute is kService, of any kind.
int stored_items() {
  // No destroy functions are given, so the table only borrows its key and value; the unref below
  // frees the table and leaves the characters to the literal and to kService.
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(kService.c_str()));
  GError* error = nullptr;
  // SECRET_SEARCH_ALL asks for each match; without it the search gives back at most one item, and
  // a count of 2 could never be seen. The null schema leaves the item's kind open.
  GList* items = secret_service_search_sync(nullptr, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
  g_hash_table_unref(attributes);
  if (error != nullptr) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return -1;
  }
  const int count = static_cast<int>(g_list_length(items));
  g_list_free_full(items, g_object_unref);
  return count;
}

// Throws when the store cannot be made, which GoogleTest reports as a failure of the running test,
// so callers use the store without checking it.
LoginKeychainStore login_store() {
  auto store = LoginKeychainStore::create();
  if (!store) throw std::runtime_error(store.error());
  return std::move(*store);
}

TEST(DataProtectionKeychain, AnswersTheKeychainStatusesThroughAnItemsLife) {
  const DataProtectionKeychain keychain({kGroup});
  // The s suffix keeps the zero byte: the value is 7 bytes long, where a plain C string would stop
  // after the 5 of "first". The 0xff byte shows that the data need not be text.
  const auto first = bytes("first\0\xff"s);

  EXPECT_EQ(keychain.copy_matching(kItem).status, tq::platform::kErrSecItemNotFound);
  EXPECT_EQ(keychain.update(kItem, first), tq::platform::kErrSecItemNotFound);
  EXPECT_EQ(keychain.add(kItem, first), tq::platform::kErrSecSuccess);
  EXPECT_EQ(keychain.add(kItem, bytes("again")), tq::platform::kErrSecDuplicateItem);
  const auto copied = keychain.copy_matching(kItem);
  EXPECT_EQ(copied.status, tq::platform::kErrSecSuccess);
  EXPECT_EQ(copied.data, first);

  EXPECT_EQ(keychain.update(kItem, bytes("second")), tq::platform::kErrSecSuccess);
  EXPECT_EQ(keychain.copy_matching(kItem).data, bytes("second"));
  // An update that stored a second item beside the first would count 2 here.
  EXPECT_EQ(stored_items(), 1);

  EXPECT_EQ(keychain.remove(kItem), tq::platform::kErrSecSuccess);
  EXPECT_EQ(keychain.remove(kItem), tq::platform::kErrSecItemNotFound);
  EXPECT_EQ(keychain.copy_matching(kItem).status, tq::platform::kErrSecItemNotFound);
  EXPECT_EQ(stored_items(), 0);
}

TEST(DataProtectionKeychain, RefusesAGroupThatTheProcessIsNotEntitledTo) {
  const DataProtectionKeychain entitled({kGroup});
  const DataProtectionKeychain other({kOtherGroup});
  ASSERT_EQ(entitled.add(kItem, bytes("token")), tq::platform::kErrSecSuccess);

  // The item exists under this very query, so the answer has to come from the group check; a
  // search that merely found nothing would say kErrSecItemNotFound.
  EXPECT_EQ(other.copy_matching(kItem).status, tq::platform::kErrSecMissingEntitlement);
  EXPECT_TRUE(other.copy_matching(kItem).data.empty());
  EXPECT_EQ(other.update(kItem, bytes("x")), tq::platform::kErrSecMissingEntitlement);
  EXPECT_EQ(other.add(kItem, bytes("x")), tq::platform::kErrSecMissingEntitlement);
  EXPECT_EQ(other.remove(kItem), tq::platform::kErrSecMissingEntitlement);
  EXPECT_EQ(entitled.copy_matching(kItem).data, bytes("token"));
}

TEST(DataProtectionKeychain, KeepsTheItemsOfEachGroupApart) {
  const DataProtectionKeychain keychain({kGroup, kOtherGroup});
  // Differs from kItem in the group alone, so adding both succeeds only if the group is part of an
  // item's identity.
  const GenericPasswordQuery other_item{kService, kAccount, kOtherGroup};
  ASSERT_EQ(keychain.add(kItem, bytes("shared")), tq::platform::kErrSecSuccess);
  ASSERT_EQ(keychain.add(other_item, bytes("other")), tq::platform::kErrSecSuccess);

  EXPECT_EQ(keychain.copy_matching(kItem).data, bytes("shared"));
  EXPECT_EQ(keychain.copy_matching(other_item).data, bytes("other"));
  EXPECT_EQ(keychain.remove(other_item), tq::platform::kErrSecSuccess);
  EXPECT_EQ(keychain.copy_matching(kItem).data, bytes("shared"));
}

TEST(DataProtectionKeychain, TakesTheProcessEntitlementsFromTheEnvironmentOnce) {
  // The body goes on only where this call returns true. The list holds an empty name between its
  // two commas, which must not spoil the groups around it.
  if (!tq::testing::in_fresh_process({{"TQ_KEYCHAIN_ACCESS_GROUPS", kGroup + ",," + kOtherGroup}})) return;
  const auto& keychain = DataProtectionKeychain::for_this_process();
  // Emptied after the first for_this_process(); the second call at the end still has to serve
  // kGroup, so the list may not be read again.
  setenv("TQ_KEYCHAIN_ACCESS_GROUPS", "", 1);

  EXPECT_EQ(keychain.add(kItem, bytes("a")), tq::platform::kErrSecSuccess);
  EXPECT_EQ(keychain.add({kService, kAccount, kOtherGroup}, bytes("b")), tq::platform::kErrSecSuccess);
  EXPECT_EQ(keychain.add({kService, kAccount, "TEAM123.unlisted"}, bytes("c")),
            tq::platform::kErrSecMissingEntitlement);
  EXPECT_EQ(DataProtectionKeychain::for_this_process().copy_matching(kItem).data, bytes("a"));
}

TEST(LoginKeychain, KeepsOnePasswordPerServiceAndAccount) {
  const auto store = login_store();
  const auto entry = store.entry(kService, kAccount);
  // The first account's name is a prefix of this one, so matching by prefix would mix up the two.
  const auto other_account = store.entry(kService, kAccount + ".acme");

  // A missing password is a successful read of no value, not an error.
  EXPECT_EQ(entry.get_password(), std::nullopt);
  ASSERT_TRUE(entry.set_password("first"));
  ASSERT_TRUE(entry.set_password("second"));
  ASSERT_TRUE(other_account.set_password("acme"));
  EXPECT_EQ(entry.get_password(), "second");
  EXPECT_EQ(other_account.get_password(), "acme");
  // Two writes to entry left one item, and other_account adds the second.
  EXPECT_EQ(stored_items(), 2);

  EXPECT_TRUE(entry.delete_credential());
  EXPECT_EQ(entry.get_password(), std::nullopt);
  // Deleting what is already gone succeeds here, unlike DataProtectionKeychain::remove, which
  // answers kErrSecItemNotFound.
  EXPECT_TRUE(entry.delete_credential());
  EXPECT_EQ(other_account.get_password(), "acme");
}

TEST(LoginKeychain, FailsToReadAPasswordThatIsNotUtf8) {
  const auto entry = login_store().entry(kService, kAccount);
  // The byte 0xff occurs in no valid UTF-8 text. Storing it is accepted; the read is what reports
  // it.
  ASSERT_TRUE(entry.set_password("abc\xff"));

  const auto read = entry.get_password();
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().find("UTF-8"), std::string::npos) << read.error();
}

TEST(Keychains, NeverSeeEachOthersItems) {
  const DataProtectionKeychain data_protection({kGroup});
  // Has the service and account of kItem, so a search by those two alone would find the other
  // keychain's item.
  const auto login = login_store().entry(kService, kAccount);

  ASSERT_TRUE(login.set_password("in login"));
  EXPECT_EQ(data_protection.copy_matching(kItem).status, tq::platform::kErrSecItemNotFound);
  EXPECT_EQ(data_protection.remove(kItem), tq::platform::kErrSecItemNotFound);

  ASSERT_EQ(data_protection.add(kItem, bytes("in data protection")), tq::platform::kErrSecSuccess);
  EXPECT_EQ(login.get_password(), "in login");
  ASSERT_TRUE(login.delete_credential());
  EXPECT_EQ(data_protection.copy_matching(kItem).data, bytes("in data protection"));
}

TEST(Keychains, WithoutASecretServiceTheStoreIsNotCreatedAndNothingFallsBack) {
  // No socket is expected at that path, so the session bus cannot be reached in the process that
  // runs the rest.
  if (!tq::testing::in_fresh_process({{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}})) return;

  const auto store = LoginKeychainStore::create();
  ASSERT_FALSE(store);
  EXPECT_FALSE(store.error().empty());
  const DataProtectionKeychain data_protection({kGroup});
  // Constructing this keychain reports nothing; the lack of a service shows in the status of each
  // call, and must not pass for a missing item.
  EXPECT_EQ(data_protection.copy_matching(kItem).status, tq::platform::kErrSecNotAvailable);
  EXPECT_EQ(data_protection.add(kItem, bytes("x")), tq::platform::kErrSecNotAvailable);
}

}  // namespace
