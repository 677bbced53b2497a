#pragma once

// The data-protection keychain: generic passwords shared by the processes of one access group,
// the stand-in for SecItemCopyMatching, SecItemUpdate, SecItemAdd and SecItemDelete.
//
// Items live in the Secret Service of the user's session (the default collection) and are
// found by service, account and access group; they are invisible to the login keychain and the
// other way round. What macOS grants through code signing is a process setting here: the
// variable TQ_KEYCHAIN_ACCESS_GROUPS lists, separated by commas, the access groups this process
// may use. Every call on another group answers kErrSecMissingEntitlement before anything is
// asked of the Secret Service.
//
// Every call is synchronous and blocks its caller for the round trips to the Secret Service;
// any thread may call, at the same time as others.

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "tq/platform/keychain_status.hpp"

namespace tq::platform {

// The attributes that name one generic password.
struct GenericPasswordQuery {
  std::string service;
  std::string account;
  std::string access_group;
};

struct KeychainCopyResult {
  OsStatus status = kErrSecSuccess;
  std::vector<std::uint8_t> data;  // the item's bytes, exactly as stored; empty unless found
};

class DataProtectionKeychain {
 public:
  // The keychain as this process is entitled to it: the groups TQ_KEYCHAIN_ACCESS_GROUPS lists
  // when it is first called (none when the variable is unset). Lives as long as the process.
  static const DataProtectionKeychain& for_this_process();

  explicit DataProtectionKeychain(std::set<std::string> entitled_groups);

  // The item's bytes: kErrSecSuccess, kErrSecItemNotFound, kErrSecMissingEntitlement, or
  // kErrSecNotAvailable when the Secret Service cannot be reached or fails.
  KeychainCopyResult copy_matching(const GenericPasswordQuery& query) const;
  // Replaces the bytes of an existing item: kErrSecItemNotFound when there is none.
  OsStatus update(const GenericPasswordQuery& query, std::span<const std::uint8_t> data) const;
  // Creates the item: kErrSecDuplicateItem when it exists already.
  OsStatus add(const GenericPasswordQuery& query, std::span<const std::uint8_t> data) const;
  // Deletes the item: kErrSecItemNotFound when there was none.
  OsStatus remove(const GenericPasswordQuery& query) const;

 private:
  bool entitled_to(const std::string& access_group) const;

  std::set<std::string> entitled_groups_;
};

}  // namespace tq::platform
