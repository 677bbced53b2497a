#pragma once

// Enumeration, the stand-in for NSFileProviderEnumerator and its observers: the framework
// lists a container page by page, and follows what changed in it by sync anchor.
//
// An enumeration call may answer on any thread, before or after it returns. Each call ends
// with exactly one finishing call on its observer; the observer is shared, so an extension
// may keep it until it has answered.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "tq/platform/file_provider/error.hpp"
#include "tq/platform/file_provider/item.hpp"

namespace tq::platform::file_provider {

// Opaque bytes that say where a listing goes on; the extension makes them, the framework hands
// them back.
using Page = std::vector<std::uint8_t>;
// Opaque bytes that say how far the framework has followed a container's changes.
using SyncAnchor = std::vector<std::uint8_t>;

// The page the framework starts a listing with (NSFileProviderInitialPageSortedByName).
Page initial_page_sorted_by_name();

class EnumerationObserver {
 public:
  virtual ~EnumerationObserver() = default;

  virtual void did_enumerate_items(std::vector<std::shared_ptr<const Item>> items) = 0;
  // Ends this call: `next_page` to be asked for next, none when the listing is complete.
  virtual void finish_enumerating_up_to_page(std::optional<Page> next_page) = 0;
  virtual void finish_enumerating_with_error(Error error) = 0;
  // How many items the framework would like per call; none when it has no wish.
  virtual std::optional<std::int64_t> suggested_page_size() const { return std::nullopt; }
};

class ChangeObserver {
 public:
  virtual ~ChangeObserver() = default;

  virtual void did_update_items(std::vector<std::shared_ptr<const Item>> items) = 0;
  virtual void did_delete_items_with_identifiers(std::vector<ItemIdentifier> identifiers) = 0;
  // Ends this call: the changes are known up to `anchor`; `more_coming` asks for another call.
  virtual void finish_enumerating_changes_up_to_sync_anchor(SyncAnchor anchor, bool more_coming) = 0;
  // An expired anchor (sync_anchor_expired) makes the framework list the container afresh.
  virtual void finish_enumerating_with_error(Error error) = 0;
  virtual std::optional<std::int64_t> suggested_page_size() const { return std::nullopt; }
};

class Enumerator {
 public:
  virtual ~Enumerator() = default;

  // The framework will call nothing more on this enumerator.
  virtual void invalidate() = 0;
  virtual void enumerate_items(std::shared_ptr<EnumerationObserver> observer, Page page) = 0;
  virtual void enumerate_changes(std::shared_ptr<ChangeObserver> observer, SyncAnchor anchor) = 0;
  // The anchor to follow changes from once a listing is done; none when there is none.
  virtual void current_sync_anchor(std::function<void(std::optional<SyncAnchor>)> completion) = 0;
};

}  // namespace tq::platform::file_provider
