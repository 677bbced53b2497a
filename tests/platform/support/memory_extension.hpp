#pragma once

// A replicated extension over an in-memory tree, for testing the framework's side: it lists in
// pages, keeps a change log for anchors (and expires old ones on request), serves contents from
// memory, refuses what a test scripts, and counts what it was asked.

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tq/platform/file_provider/replicated_extension.hpp"

namespace tq::platform::file_provider::testing {

struct MemoryEntry {
  std::string parent;
  std::string name;
  bool is_folder = false;
  std::string bytes{};
  ItemCapabilities capabilities = allows_all;
  int version = 1;
};

class MemoryExtension final : public ReplicatedExtension {
 public:
  // `downloads`: where fetched contents are written, as the extension's own files.
  explicit MemoryExtension(std::filesystem::path downloads);

  // The service's side: edits that reach the host through the change log.
  void put(const std::string& identifier, MemoryEntry entry);
  void erase(const std::string& identifier);
  std::optional<MemoryEntry> entry(const std::string& identifier) const;
  std::optional<std::string> identifier_of(const std::string& parent, const std::string& name) const;

  // Scripting.
  void set_page_size(std::size_t size) { page_size_ = size; }
  void fail_fetches_with(std::optional<Error> error);
  // Deletions of the item are refused, until accept_deletion_of: for good (as a service that
  // will not delete it answers), or for a while (as an unreachable one).
  enum class Refusal { for_good, for_a_while };
  void reject_deletion_of(std::string identifier, Refusal refusal = Refusal::for_good);
  void accept_deletion_of(const std::string& identifier);
  // Items that share a name with an earlier one of their folder (by identifier) are shown as
  // "name (2)", as a provider names apart what its service holds twice; each keeps its own.
  void show_same_names_apart() { same_names_apart_ = true; }
  // Names that start with this are excluded from sync.
  void exclude_names_starting_with(std::string prefix) { excluded_prefix_ = std::move(prefix); }
  // Anchors taken before now are answered with sync_anchor_expired.
  void expire_anchors();
  // Runs `hook` once, in the next listing of `container` (the working set's container: in the
  // next enumeration of changes), between reading the tree and answering what it read.
  void pause_next_read_of(std::string container, std::function<void()> hook);
  // The hook set for `container`, taken.
  std::function<void()> take_pause(const std::string& container);

  int fetches() const { return fetches_; }
  int listings() const { return listings_; }
  int creations() const { return creations_; }
  std::vector<std::string> requests() const;

  void invalidate() override {}
  std::shared_ptr<Progress> item_for_identifier(const ItemIdentifier& identifier, Request, ItemCompletion completion) override;
  std::expected<std::unique_ptr<Enumerator>, Error> enumerator_for_container_item_identifier(const ItemIdentifier& container,
                                                                                            Request) override;
  std::shared_ptr<Progress> fetch_contents_for_item_with_identifier(const ItemIdentifier& identifier,
                                                                    std::optional<ItemVersion>, Request,
                                                                    FetchCompletion completion) override;
  std::shared_ptr<Progress> create_item_based_on_template(std::shared_ptr<const Item> item_template, ItemFields fields,
                                                          std::optional<Url> contents, CreateItemOptions, Request,
                                                          WriteCompletion completion) override;
  std::shared_ptr<Progress> modify_item(std::shared_ptr<const Item> item, ItemVersion base_version,
                                        ItemFields changed_fields, std::optional<Url> contents, ModifyItemOptions,
                                        Request, WriteCompletion completion) override;
  std::shared_ptr<Progress> delete_item_with_identifier(const ItemIdentifier& identifier, ItemVersion, DeleteItemOptions,
                                                        Request, DeleteCompletion completion) override;

  // For the enumerator.
  std::vector<std::shared_ptr<const Item>> children_of(const std::string& container) const;
  struct ChangeLog {
    std::vector<std::shared_ptr<const Item>> updated;
    std::vector<ItemIdentifier> deleted;
    std::uint64_t anchor = 0;
  };
  std::expected<ChangeLog, Error> changes_after(std::uint64_t anchor) const;
  std::uint64_t current_anchor() const;
  std::size_t page_size() const { return page_size_; }
  void count_listing() { ++listings_; }

 private:
  std::shared_ptr<const Item> item_locked(const std::string& identifier) const;
  // The item as a listing shows it.
  std::shared_ptr<const Item> shown_locked(const std::string& identifier, const MemoryEntry& entry) const;
  void log_locked(const std::string& identifier);
  void record(std::string request);

  std::filesystem::path downloads_;
  mutable std::mutex mutex_;
  std::map<std::string, MemoryEntry> entries_;
  std::vector<std::string> log_;  // the identifier each change was about, in order
  std::uint64_t expired_before_ = 0;
  std::optional<Error> fetch_error_;
  std::map<std::string, Refusal> rejected_deletions_;
  std::vector<std::string> requests_;
  std::map<std::string, std::function<void()>> pauses_;  // by container
  std::string excluded_prefix_;
  bool same_names_apart_ = false;  // guarded by mutex_
  std::size_t page_size_ = 100;
  int next_identifier_ = 1;
  std::atomic<int> fetches_ = 0;
  std::atomic<int> listings_ = 0;
  std::atomic<int> creations_ = 0;
};

}  // namespace tq::platform::file_provider::testing
