#pragma once

// A driver that plays the File Provider framework against an extension: it lists containers
// page by page, follows the working set by sync anchor as the framework keeps its replica,
// looks items up, and hosts the domain for the manager's calls. It records every observer
// call, completion and progress, and fails the test when an enumeration finishes twice or a
// completion is called more than once.

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tq/platform/file_provider/domain.hpp"
#include "tq/platform/file_provider/manager.hpp"
#include "tq/platform/file_provider/replicated_extension.hpp"

namespace zarvel::drive::testing {

namespace fp = tq::platform::file_provider;

// What the framework reads of an item, as plain values.
struct SeenItem {
  std::string identifier;
  std::string parent;
  std::string filename;
  fp::ItemCapabilities capabilities = 0;
  std::string content_type;
  std::string content_version;
  std::string metadata_version;
  std::optional<std::int64_t> document_size;
  bool is_downloaded = false;

  static SeenItem of(const fp::Item& item);

  friend bool operator==(const SeenItem&, const SeenItem&) = default;
};

// One listing of a container, following its pages to the end.
struct Listing {
  std::vector<std::vector<SeenItem>> batches;  // one per did_enumerate_items
  std::optional<fp::Error> error;

  std::vector<SeenItem> items() const;
  std::vector<std::string> filenames() const;
  std::vector<std::size_t> batch_sizes() const;
};

// One change enumeration.
struct Changes {
  std::vector<std::string> deleted{};
  std::vector<SeenItem> updated{};
  std::optional<fp::SyncAnchor> anchor{};
  bool more_coming = false;
  std::optional<fp::Error> error{};
};

// An operation's answer and what its progress said when the driver read it.
template <class T>
struct Answered {
  T answer;
  std::int64_t progress_completed = 0;
  std::int64_t progress_total = 0;
};

class FrameworkDriver final : public fp::DomainHost, public std::enable_shared_from_this<FrameworkDriver> {
 public:
  // Registers itself as the host of `domain` (call `host()` once made).
  static std::shared_ptr<FrameworkDriver> hosting(std::shared_ptr<fp::ReplicatedExtension> extension, fp::Domain domain);
  ~FrameworkDriver() override;

  Listing list(const fp::ItemIdentifier& container, std::optional<std::int64_t> suggested_page_size = std::nullopt);
  Changes changes_since(const fp::ItemIdentifier& container, const fp::SyncAnchor& anchor);
  std::optional<fp::SyncAnchor> current_anchor(const fp::ItemIdentifier& container);

  // Brings the replica of the working set up to date: a full listing the first time and after
  // an expired anchor, else the changes since the anchor it holds.
  void sync_working_set();
  const std::map<std::string, SeenItem>& working_set() const { return working_set_; }
  const std::optional<fp::SyncAnchor>& working_set_anchor() const { return working_set_anchor_; }
  // How many full listings of the working set the replica needed.
  int working_set_listings() const { return working_set_listings_; }

  Answered<std::expected<SeenItem, fp::Error>> look_up(const fp::ItemIdentifier& identifier);

  // A document's download; `cancel` cancels its progress as soon as the call returns.
  struct Fetched {
    std::string path;
    SeenItem item;
  };
  Answered<std::expected<Fetched, fp::Error>> fetch(const fp::ItemIdentifier& identifier,
                                                    std::optional<fp::ItemVersion> version = std::nullopt,
                                                    bool cancel = false);
  // Finder's edits: a new item like `item_template`, a modification of `item`, a deletion.
  struct Written {
    SeenItem item;
    fp::ItemFields fields_still_pending = 0;
    bool should_fetch_content = false;
  };
  Answered<std::expected<Written, fp::Error>> create(fp::FrameworkItemFields item_template,
                                                     std::optional<std::string> contents_path);
  Answered<std::expected<Written, fp::Error>> modify(fp::FrameworkItemFields item, fp::ItemFields changed_fields,
                                                     std::optional<std::string> contents_path);
  Answered<std::optional<fp::Error>> remove(const fp::ItemIdentifier& identifier);

  // Every observer call and completion, in order, as text.
  std::vector<std::string> events() const;
  void clear_events();

  // The manager's calls, as the host answers them.
  void evict_item(const fp::ItemIdentifier& identifier, fp::ManagerCompletion completion) override;
  void signal_enumerator(const fp::ItemIdentifier& container, fp::ManagerCompletion completion) override;
  void fail_eviction_of(std::string identifier) { failing_evictions_.insert(std::move(identifier)); }
  std::vector<std::string> evicted() const;
  std::vector<std::string> signalled() const;

  void record(std::string event);

 private:
  FrameworkDriver(std::shared_ptr<fp::ReplicatedExtension> extension, fp::Domain domain);

  std::shared_ptr<fp::ReplicatedExtension> extension_;
  fp::Domain domain_;
  std::map<std::string, SeenItem> working_set_;
  std::optional<fp::SyncAnchor> working_set_anchor_;
  int working_set_listings_ = 0;
  std::set<std::string> failing_evictions_;

  mutable std::mutex mutex_;
  std::vector<std::string> events_;      // guarded by mutex_
  std::vector<std::string> evicted_;     // guarded by mutex_
  std::vector<std::string> signalled_;   // guarded by mutex_
};

// "NSFileProviderErrorDomain -1005"
std::string describe(const fp::Error& error);

}  // namespace zarvel::drive::testing
