/*
 * Plays the operating system's part towards a file provider extension: it calls the extension,
 * waits for the asynchronous answers and hands them to the test as plain values. Enumerations
 * report to an observer made for that call, and operations answer through a completion; both end
 * in a one-shot promise on which the calling thread waits. What the extension says is also
 * recorded as text in a shared, mutex-guarded event list. As the host of its domain, the driver
 * also notes evictions and signals. sync_working_set() builds on the listing and change calls to
 * keep a local copy of the working set.
 */
#include "framework_driver.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace zarvel::drive::testing {

namespace {

using namespace std::chrono_literals;

// Long enough that a slow machine does not fail a test, yet a call that never answers still ends
// in a failure instead of a hang.
constexpr auto answer_patience = 60s;
// Bounds the paging loop in list(), which an extension that keeps returning a next page would
// otherwise keep running.
constexpr int max_pages = 1000;

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Joins with commas and no spaces: {"a", "b"} gives "a,b", and an empty list gives an empty
// string.
std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const auto& part : parts) text += (text.empty() ? "" : ",") + part;
  return text;
}

// Ends one enumeration call: a listing's next page (none at the end), or its error.
using PageOutcome = std::expected<std::optional<fp::Page>, fp::Error>;

// The framework's side of one call: records what the extension says, and fails the test when
// it finishes twice or speaks after finishing.
template <class Outcome>
class OnceFinished {
 public:
  // The atomic exchange lets exactly one caller through, even when two threads finish together. A
  // second set_value on the promise would throw, so a repeat is reported as a test failure and its
  // outcome dropped.
  void finish(Outcome outcome) {
    if (finished_.exchange(true)) {
      ADD_FAILURE() << "an enumeration call finished twice";
      return;
    }
    promise_.set_value(std::move(outcome));
  }
  // Called at the start of each item callback, so items delivered after the finish fail the test.
  void check_open() const {
    if (finished_) ADD_FAILURE() << "an observer was called after its enumeration finished";
  }
  // May be called once per object, because a promise gives out its future a single time. Returns
  // nullopt after the patience runs out, with the failure already reported.
  std::optional<Outcome> wait() {
    auto future = promise_.get_future();
    if (future.wait_for(answer_patience) != std::future_status::ready) {
      ADD_FAILURE() << "the enumeration never finished";
      return std::nullopt;
    }
    return future.get();
  }

 private:
  std::atomic<bool> finished_{false};
  std::promise<Outcome> promise_;
};

// Collects one page of a listing. The batches keep the grouping in which the extension delivered
// them, since tests may check batch sizes as well as names.
class ListingObserver final : public fp::EnumerationObserver {
 public:
  ListingObserver(FrameworkDriver& driver, std::optional<std::int64_t> page_size)
      : driver_(driver), page_size_(page_size) {}

  void did_enumerate_items(std::vector<std::shared_ptr<const fp::Item>> items) override {
    once_.check_open();
    driver_.record("didEnumerateItems " + std::to_string(items.size()));
    std::vector<SeenItem> batch;
    for (const auto& item : items) batch.push_back(SeenItem::of(*item));
    std::scoped_lock lock(mutex_);
    batches_.push_back(std::move(batch));
  }
  void finish_enumerating_up_to_page(std::optional<fp::Page> next_page) override {
    // Recorded before finishing: finish() wakes the waiting test thread, which may read the events
    // at once.
    driver_.record(next_page ? "finishEnumeratingUpToPage " + text_of(*next_page) : "finishEnumeratingUpToPage nil");
    once_.finish(std::move(next_page));
  }
  void finish_enumerating_with_error(fp::Error error) override {
    driver_.record("finishEnumeratingWithError " + describe(error));
    once_.finish(std::unexpected(std::move(error)));
  }
  std::optional<std::int64_t> suggested_page_size() const override { return page_size_; }

  std::optional<PageOutcome> wait() { return once_.wait(); }
  std::vector<std::vector<SeenItem>> batches() const {
    std::scoped_lock lock(mutex_);
    return batches_;
  }

 private:
  FrameworkDriver& driver_;
  std::optional<std::int64_t> page_size_;
  OnceFinished<PageOutcome> once_;
  mutable std::mutex mutex_;
  std::vector<std::vector<SeenItem>> batches_;  // guarded by mutex_
};

// Gathers one round of changes. Here the promise only signals the end; the result itself is in
// changes_, which both finish methods fill before they call finish().
class ChangesObserver final : public fp::ChangeObserver {
 public:
  explicit ChangesObserver(FrameworkDriver& driver) : driver_(driver) {}

  void did_update_items(std::vector<std::shared_ptr<const fp::Item>> items) override {
    once_.check_open();
    std::vector<std::string> ids;
    // record() takes the driver's mutex while this one is held. The order is always observer
    // first, then driver, so the two locks cannot deadlock.
    std::scoped_lock lock(mutex_);
    for (const auto& item : items) {
      changes_.updated.push_back(SeenItem::of(*item));
      ids.push_back(item->item_identifier());
    }
    driver_.record("didUpdateItems [" + joined(ids) + "]");
  }
  void did_delete_items_with_identifiers(std::vector<fp::ItemIdentifier> identifiers) override {
    once_.check_open();
    driver_.record("didDeleteItems [" + joined(identifiers) + "]");
    std::scoped_lock lock(mutex_);
    changes_.deleted.insert(changes_.deleted.end(), identifiers.begin(), identifiers.end());
  }
  void finish_enumerating_changes_up_to_sync_anchor(fp::SyncAnchor anchor, bool more_coming) override {
    driver_.record(std::string("finishEnumeratingChanges ") + (more_coming ? "YES" : "NO"));
    {
      std::scoped_lock lock(mutex_);
      changes_.anchor = std::move(anchor);
      changes_.more_coming = more_coming;
    }
    once_.finish(std::nullopt);
  }
  void finish_enumerating_with_error(fp::Error error) override {
    driver_.record("finishEnumeratingWithError " + describe(error));
    {
      std::scoped_lock lock(mutex_);
      changes_.error = error;
    }
    once_.finish(std::nullopt);
  }

  // The lock is taken after the wait, because the callbacks need the same mutex to deliver their
  // changes.
  Changes wait() {
    once_.wait();
    std::scoped_lock lock(mutex_);
    return changes_;
  }

 private:
  FrameworkDriver& driver_;
  OnceFinished<std::optional<fp::Page>> once_;
  std::mutex mutex_;
  Changes changes_;  // guarded by mutex_
};

}  // namespace

// Copies the item's values into a plain struct, so a test can compare them after the extension has
// changed or dropped the item. Both versions are turned from bytes into text.
SeenItem SeenItem::of(const fp::Item& item) {
  const auto version = item.item_version();
  return {item.item_identifier(),
          item.parent_item_identifier(),
          item.filename(),
          item.capabilities(),
          item.content_type().identifier,
          text_of(version.content_version),
          text_of(version.metadata_version),
          item.document_size(),
          item.is_downloaded()};
}

// Flattens the batches in delivery order: batches of 2 and 1 give three items here, and {2, 1}
// from batch_sizes().
std::vector<SeenItem> Listing::items() const {
  std::vector<SeenItem> all;
  for (const auto& batch : batches) all.insert(all.end(), batch.begin(), batch.end());
  return all;
}

std::vector<std::string> Listing::filenames() const {
  std::vector<std::string> names;
  for (const auto& item : items()) names.push_back(item.filename);
  return names;
}

std::vector<std::size_t> Listing::batch_sizes() const {
  std::vector<std::size_t> sizes;
  for (const auto& batch : batches) sizes.push_back(batch.size());
  return sizes;
}

std::string describe(const fp::Error& error) { return error.domain + " " + std::to_string(error.code); }

// The driver must be owned by a shared_ptr, since fetch() relies on weak_from_this(). The domain
// is copied into the constructor because registration needs it again.
std::shared_ptr<FrameworkDriver> FrameworkDriver::hosting(std::shared_ptr<fp::ReplicatedExtension> extension,
                                                          fp::Domain domain) {
  std::shared_ptr<FrameworkDriver> driver(new FrameworkDriver(std::move(extension), domain));
  fp::Manager::register_host(domain, driver);
  return driver;
}

FrameworkDriver::FrameworkDriver(std::shared_ptr<fp::ReplicatedExtension> extension, fp::Domain domain)
    : extension_(std::move(extension)), domain_(std::move(domain)) {}

// The host is removed before the extension is invalidated, so the domain no longer leads to a
// driver that is being destroyed.
FrameworkDriver::~FrameworkDriver() {
  fp::Manager::remove_host(domain_);
  extension_->invalidate();
}

// Asks for pages until one comes back without a successor. Items delivered before an error or a
// timeout stay in the listing, so a test can see a partial result.
Listing FrameworkDriver::list(const fp::ItemIdentifier& container, std::optional<std::int64_t> suggested_page_size) {
  auto enumerator = extension_->enumerator_for_container_item_identifier(container, {});
  if (!enumerator) {
    record("enumeratorForContainer " + container + " failed " + describe(enumerator.error()));
    return Listing{{}, enumerator.error()};
  }
  Listing listing;
  auto page = fp::initial_page_sorted_by_name();
  for (int call = 0; call < max_pages; ++call) {
    // Each page needs a new observer, because an observer can finish only once.
    auto observer = std::make_shared<ListingObserver>(*this, suggested_page_size);
    (*enumerator)->enumerate_items(observer, page);
    auto outcome = observer->wait();
    for (auto& batch : observer->batches()) listing.batches.push_back(std::move(batch));
    // The outcome has three layers: no value means the wait timed out, an unexpected value is the
    // extension's error, and an empty page marks the end. With a next page, the loop continues
    // from it.
    if (!outcome) break;
    if (!*outcome) {
      listing.error = outcome->error();
      break;
    }
    if (!**outcome) break;
    page = ***outcome;
  }
  (*enumerator)->invalidate();
  return listing;
}

// Makes a single round and does not follow more_coming, which is handed back for the caller to act
// on.
Changes FrameworkDriver::changes_since(const fp::ItemIdentifier& container, const fp::SyncAnchor& anchor) {
  auto enumerator = extension_->enumerator_for_container_item_identifier(container, {});
  if (!enumerator) return Changes{.error = enumerator.error()};
  auto observer = std::make_shared<ChangesObserver>(*this);
  (*enumerator)->enumerate_changes(observer, anchor);
  auto changes = observer->wait();
  (*enumerator)->invalidate();
  return changes;
}

// The lambda refers to local variables, which is sound only because the answer must come before
// current_sync_anchor returns; the call count checks that.
std::optional<fp::SyncAnchor> FrameworkDriver::current_anchor(const fp::ItemIdentifier& container) {
  auto enumerator = extension_->enumerator_for_container_item_identifier(container, {});
  if (!enumerator) return std::nullopt;
  std::optional<fp::SyncAnchor> anchor;
  int calls = 0;
  (*enumerator)->current_sync_anchor([&](std::optional<fp::SyncAnchor> answer) {
    ++calls;
    anchor = std::move(answer);
  });
  EXPECT_EQ(calls, 1) << "the current anchor is answered on the caller's thread, once";
  return anchor;
}

// The first call lists the whole working set; later calls apply the changes since the stored
// anchor. An empty anchor means that a full listing is due.
void FrameworkDriver::sync_working_set() {
  const std::string working_set(fp::working_set_container_item_identifier);
  if (!working_set_anchor_) {
    // The anchor is taken before the listing, so that nothing changed during it is missed.
    auto anchor = current_anchor(working_set);
    auto listing = list(working_set);
    // A failed listing leaves the copy and the empty anchor as they were, so the next sync lists
    // again.
    if (listing.error) return;
    ++working_set_listings_;
    working_set_.clear();
    for (auto& item : listing.items()) working_set_[item.identifier] = item;
    working_set_anchor_ = std::move(anchor);
    return;
  }
  auto changes = changes_since(working_set, *working_set_anchor_);
  if (changes.error) {
    if (changes.error->is(fp::file_provider_error_domain, fp::sync_anchor_expired)) {
      // An expired anchor cannot be continued from. Clearing it sends the nested call into the
      // listing branch, which returns without coming back here, so the recursion is one level
      // deep.
      working_set_anchor_.reset();
      sync_working_set();
    }
    // Other errors keep the anchor, and the next sync asks for the same changes again.
    return;
  }
  // Deletions go first, so an identifier that appears in both lists ends up present with its
  // updated values.
  for (const auto& id : changes.deleted) working_set_.erase(id);
  for (auto& item : changes.updated) working_set_[item.identifier] = item;
  working_set_anchor_ = std::move(changes.anchor);
}

// Expects the answer before the call returns, so it uses no promise and the callback may refer to
// locals. If none came, a default error stands in and the count check fails the test.
Answered<std::expected<SeenItem, fp::Error>> FrameworkDriver::look_up(const fp::ItemIdentifier& identifier) {
  std::optional<std::expected<SeenItem, fp::Error>> answer;
  int calls = 0;
  auto progress = extension_->item_for_identifier(identifier, {}, [&](auto result) {
    ++calls;
    if (result) {
      record("itemForIdentifier " + identifier + " -> item");
      answer = SeenItem::of(**result);
    } else {
      record("itemForIdentifier " + identifier + " -> " + describe(result.error()));
      answer = std::unexpected(result.error());
    }
  });
  EXPECT_EQ(calls, 1) << "a lookup answers once, before it returns";
  if (!answer) answer = std::unexpected(fp::Error{});
  return {std::move(*answer), progress->completed_unit_count(), progress->total_unit_count()};
}

namespace {

// The framework's side of one operation's completion: the first answer is kept, a second one
// fails the test.
template <class T>
class OnceAnswered {
 public:
  // Held through a shared_ptr by both the waiting call and the completion, so an answer that
  // arrives after the wait gave up still has a valid target.
  void answer(T value) {
    if (answered_.exchange(true)) {
      ADD_FAILURE() << "an operation's completion was called twice";
      return;
    }
    promise_.set_value(std::move(value));
  }
  std::optional<T> wait() {
    auto future = promise_.get_future();
    if (future.wait_for(answer_patience) != std::future_status::ready) {
      ADD_FAILURE() << "the operation never answered";
      return std::nullopt;
    }
    return future.get();
  }

 private:
  std::atomic<bool> answered_{false};
  std::promise<T> promise_;
};

// Waits for the answer, then for the progress to say it is done.
template <class T>
Answered<T> answered_with(const std::shared_ptr<OnceAnswered<T>>& once, const std::shared_ptr<fp::Progress>& progress,
                          T missing) {
  auto answer = once->wait();
  // The progress gets its own 60 seconds, counted from the answer, so the whole wait can last
  // about twice the patience. If it is still unfinished then, the counts returned show how far it
  // got.
  const auto deadline = std::chrono::steady_clock::now() + answer_patience;
  while (!progress->is_finished() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  return {answer ? std::move(*answer) : std::move(missing), progress->completed_unit_count(),
          progress->total_unit_count()};
}

std::optional<tq::platform::Url> file_url(const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  return tq::platform::Url::file(*path);
}

// Shared by create() and modify(): an error passes through unchanged, and a success becomes a
// snapshot with its pending fields and the request to fetch content.
template <class Result>
Result written(std::expected<fp::WrittenItem, fp::Error> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return FrameworkDriver::Written{SeenItem::of(*result->item), result->fields_still_pending,
                                  result->should_fetch_content};
}

}  // namespace

Answered<std::expected<FrameworkDriver::Fetched, fp::Error>> FrameworkDriver::fetch(
    const fp::ItemIdentifier& identifier, std::optional<fp::ItemVersion> version, bool cancel) {
  using Result = std::expected<Fetched, fp::Error>;
  auto once = std::make_shared<OnceAnswered<Result>>();
  auto progress = extension_->fetch_contents_for_item_with_identifier(
      identifier, std::move(version), {},
      [weak = weak_from_this(), once, identifier](std::expected<fp::FetchedContents, fp::Error> result) {
        // A late answer may come after the driver is gone; `once` still sees it.
        if (const auto self = weak.lock()) {
          self->record("fetchContents " + identifier + " -> " + (result ? "file" : describe(result.error())));
        }
        if (!result) return once->answer(std::unexpected(std::move(result.error())));
        once->answer(Fetched{result->contents.path().string(), SeenItem::of(*result->item)});
      });
  // The cancel comes after the call has returned its progress, so the extension may already have
  // answered by then.
  if (cancel) progress->cancel();
  return answered_with<Result>(once, progress, std::unexpected(fp::Error{}));
}

// Names contents and filename as the fields to write. Without a contents path the extension
// receives no file URL.
Answered<std::expected<FrameworkDriver::Written, fp::Error>> FrameworkDriver::create(
    fp::FrameworkItemFields item_template, std::optional<std::string> contents_path) {
  using Result = std::expected<Written, fp::Error>;
  auto once = std::make_shared<OnceAnswered<Result>>();
  auto progress = extension_->create_item_based_on_template(
      std::make_shared<fp::FrameworkItem>(std::move(item_template)), fp::field_contents | fp::field_filename,
      file_url(contents_path), 0, {}, [this, once](std::expected<fp::WrittenItem, fp::Error> result) {
        record(std::string("createItem -> ") + (result ? "item" : describe(result.error())));
        once->answer(written<Result>(std::move(result)));
      });
  return answered_with<Result>(once, progress, std::unexpected(fp::Error{}));
}

Answered<std::expected<FrameworkDriver::Written, fp::Error>> FrameworkDriver::modify(
    fp::FrameworkItemFields item, fp::ItemFields changed_fields, std::optional<std::string> contents_path) {
  using Result = std::expected<Written, fp::Error>;
  auto once = std::make_shared<OnceAnswered<Result>>();
  // Copied before the item is moved into the call, since arguments are evaluated in no fixed order
  // and the version could otherwise be read from a moved-from item.
  auto base_version = item.item_version;
  auto progress = extension_->modify_item(
      std::make_shared<fp::FrameworkItem>(std::move(item)), std::move(base_version), changed_fields,
      file_url(contents_path), 0, {}, [this, once](std::expected<fp::WrittenItem, fp::Error> result) {
        record(std::string("modifyItem -> ") + (result ? "item" : describe(result.error())));
        once->answer(written<Result>(std::move(result)));
      });
  return answered_with<Result>(once, progress, std::unexpected(fp::Error{}));
}

Answered<std::optional<fp::Error>> FrameworkDriver::remove(const fp::ItemIdentifier& identifier) {
  using Result = std::optional<fp::Error>;
  auto once = std::make_shared<OnceAnswered<Result>>();
  auto progress = extension_->delete_item_with_identifier(
      identifier, {}, 0, {}, [this, once, identifier](std::optional<fp::Error> error) {
        record("deleteItem " + identifier + " -> " + (error ? describe(*error) : "done"));
        once->answer(std::move(error));
      });
  // Success is an empty optional here, so the fallback has to be an error; otherwise an operation
  // that never answered would look like a completed delete.
  return answered_with<Result>(once, progress, fp::Error{});
}

// Called from the extension's threads as well as the test's, hence the lock.
void FrameworkDriver::record(std::string event) {
  std::scoped_lock lock(mutex_);
  events_.push_back(std::move(event));
}

std::vector<std::string> FrameworkDriver::events() const {
  std::scoped_lock lock(mutex_);
  return events_;
}

void FrameworkDriver::clear_events() {
  std::scoped_lock lock(mutex_);
  events_.clear();
}

// Identifiers in failing_evictions_ are refused with cannot_synchronize and left out of the
// evicted list. The completion runs outside the lock, so it may call evicted() or other locking
// methods.
void FrameworkDriver::evict_item(const fp::ItemIdentifier& identifier, fp::ManagerCompletion completion) {
  const bool fails = failing_evictions_.contains(identifier);
  {
    std::scoped_lock lock(mutex_);
    if (!fails) evicted_.push_back(identifier);
  }
  completion(fails ? std::optional(fp::Error::file_provider(fp::cannot_synchronize)) : std::nullopt);
}

// Notes the signal and reports success but enumerates nothing; a test that wants the changes calls
// sync_working_set() itself.
void FrameworkDriver::signal_enumerator(const fp::ItemIdentifier& container, fp::ManagerCompletion completion) {
  {
    std::scoped_lock lock(mutex_);
    signalled_.push_back(container);
  }
  completion(std::nullopt);
}

std::vector<std::string> FrameworkDriver::evicted() const {
  std::scoped_lock lock(mutex_);
  return evicted_;
}

std::vector<std::string> FrameworkDriver::signalled() const {
  std::scoped_lock lock(mutex_);
  return signalled_;
}

}  // namespace zarvel::drive::testing
