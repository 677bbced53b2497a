#pragma once

// Each account's upload folder id, remembered for as long as the core lives (never on disk) so
// that uploads need not fetch the account's tree every time. Thread-safe: the lock is held only
// for one lookup, insert or removal, never across a request.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tq::api {

class FolderCache {
 public:
  // A copy of the folder id stored for exactly this account id, or none.
  std::optional<std::string> cached(std::string_view account_id) const;
  // Stores `folder_id` for the account, replacing an earlier one.
  void insert(std::string account_id, std::string folder_id);
  // Forgets the account's folder id; nothing happens when none is stored.
  void invalidate(std::string_view account_id);

 private:
  mutable std::mutex mutex_;  // the "folder cache" lock
  std::map<std::string, std::string, std::less<>> folders_;  // guarded by mutex_
};

}  // namespace tq::api
