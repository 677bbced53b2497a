#pragma once

// Times set on documents (Node::times_set), kept in the replica's "times" folder so that they
// outlive an unmount: one record per document, named after its identifier's digest, holding
// the content version they were set on. The next mount shows them again while the document
// still has that version; a record of any other version is removed when it is met. A record
// that cannot be read is logged and left out; at worst the service's times show again.
//
// Every member takes the store's lock and calls nothing outside it, so the replica may call
// it while holding its own lock; all but `keep`, which waits for the disk.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "replica.hpp"

namespace tq::platform::file_provider::fuse {

class KeptTimes {
 public:
  explicit KeptTimes(std::filesystem::path folder);

  // Makes the folder and reads the records an earlier mount left; what a write cut short left
  // beside them goes. The problem when there is no folder.
  std::optional<std::string> open();
  // The times kept for `item` when they were set on `content_version`; a record of another
  // version goes.
  std::optional<FileTimes> restore(const ItemIdentifier& item, const std::vector<std::uint8_t>& content_version);
  // Keeps `times` for the item's `content_version`. A failure is logged: the times are then
  // shown until the unmount only.
  void keep(const ItemIdentifier& item, const std::vector<std::uint8_t>& content_version, const FileTimes& times);
  // The times no longer hold: their record goes.
  void forget(const ItemIdentifier& item);

 private:
  struct Kept {
    std::vector<std::uint8_t> content_version;
    FileTimes times;
  };

  std::filesystem::path record_path(const ItemIdentifier& item) const;
  void remove_locked(const ItemIdentifier& item);

  const std::filesystem::path folder_;
  mutable std::mutex mutex_;
  std::map<ItemIdentifier, Kept> kept_;  // guarded by mutex_
};

}  // namespace tq::platform::file_provider::fuse
