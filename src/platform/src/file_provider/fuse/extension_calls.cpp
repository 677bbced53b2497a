#include "extension_calls.hpp"

#include <condition_variable>
#include <mutex>

namespace tq::platform::file_provider::fuse {

namespace {

// One answer, handed over from whichever thread the extension answers on. Later answers are
// dropped: the extension promises one, and a second must not overwrite what was acted on.
template <class T>
class Answer {
 public:
  void set(T value) {
    std::scoped_lock lock(mutex_);
    if (value_) return;
    value_.emplace(std::move(value));
    ready_.notify_all();
  }

  T take() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return value_.has_value(); });
    return std::move(*value_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<T> value_;
};

struct PageAnswer {
  Items items;
  std::optional<Page> next;
  std::optional<Error> error;
};

class PageObserver final : public EnumerationObserver {
 public:
  void did_enumerate_items(std::vector<std::shared_ptr<const Item>> items) override {
    std::scoped_lock lock(mutex_);
    items_.insert(items_.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
  }
  void finish_enumerating_up_to_page(std::optional<Page> next_page) override { finish(std::move(next_page), {}); }
  void finish_enumerating_with_error(Error error) override { finish({}, std::move(error)); }

  PageAnswer take() { return answer_.take(); }

 private:
  void finish(std::optional<Page> next, std::optional<Error> error) {
    Items items;
    {
      std::scoped_lock lock(mutex_);
      items.swap(items_);
    }
    answer_.set(PageAnswer{std::move(items), std::move(next), std::move(error)});
  }

  std::mutex mutex_;
  Items items_;  // guarded by mutex_
  Answer<PageAnswer> answer_;
};

struct ChangeAnswer {
  ChangeBatch batch;
  bool more_coming = false;
  std::optional<Error> error;
};

class ChangeCollector final : public ChangeObserver {
 public:
  void did_update_items(std::vector<std::shared_ptr<const Item>> items) override {
    std::scoped_lock lock(mutex_);
    batch_.updated.insert(batch_.updated.end(), std::make_move_iterator(items.begin()),
                          std::make_move_iterator(items.end()));
  }
  void did_delete_items_with_identifiers(std::vector<ItemIdentifier> identifiers) override {
    std::scoped_lock lock(mutex_);
    batch_.deleted.insert(batch_.deleted.end(), std::make_move_iterator(identifiers.begin()),
                          std::make_move_iterator(identifiers.end()));
  }
  void finish_enumerating_changes_up_to_sync_anchor(SyncAnchor anchor, bool more_coming) override {
    std::unique_lock lock(mutex_);
    auto batch = std::move(batch_);
    lock.unlock();
    batch.anchor = std::move(anchor);
    answer_.set(ChangeAnswer{std::move(batch), more_coming, std::nullopt});
  }
  void finish_enumerating_with_error(Error error) override { answer_.set(ChangeAnswer{{}, false, std::move(error)}); }

  ChangeAnswer take() { return answer_.take(); }

 private:
  std::mutex mutex_;
  ChangeBatch batch_;  // guarded by mutex_
  Answer<ChangeAnswer> answer_;
};

std::expected<std::unique_ptr<Enumerator>, Error> enumerator_for(ReplicatedExtension& extension,
                                                                  const ItemIdentifier& container) {
  return extension.enumerator_for_container_item_identifier(container, Request{});
}

// A page the extension hands back unchanged would list the same items for ever.
bool is_repeated(const std::optional<Page>& next, const Page& asked) { return next && *next == asked; }

}  // namespace

std::expected<Items, Error> list_container(ReplicatedExtension& extension, const ItemIdentifier& container) {
  auto enumerator = enumerator_for(extension, container);
  if (!enumerator) return std::unexpected(std::move(enumerator.error()));
  Items items;
  Page page = initial_page_sorted_by_name();
  while (true) {
    auto observer = std::make_shared<PageObserver>();
    (*enumerator)->enumerate_items(observer, page);
    auto answer = observer->take();
    if (answer.error) {
      (*enumerator)->invalidate();
      return std::unexpected(std::move(*answer.error));
    }
    items.insert(items.end(), std::make_move_iterator(answer.items.begin()),
                 std::make_move_iterator(answer.items.end()));
    if (!answer.next || is_repeated(answer.next, page)) break;
    page = std::move(*answer.next);
  }
  (*enumerator)->invalidate();
  return items;
}

std::expected<ChangeBatch, Error> changes_since(ReplicatedExtension& extension, const ItemIdentifier& container,
                                                SyncAnchor anchor) {
  auto enumerator = enumerator_for(extension, container);
  if (!enumerator) return std::unexpected(std::move(enumerator.error()));
  ChangeBatch all;
  while (true) {
    auto observer = std::make_shared<ChangeCollector>();
    (*enumerator)->enumerate_changes(observer, anchor);
    auto answer = observer->take();
    if (answer.error) {
      (*enumerator)->invalidate();
      return std::unexpected(std::move(*answer.error));
    }
    auto& batch = answer.batch;
    all.updated.insert(all.updated.end(), std::make_move_iterator(batch.updated.begin()),
                       std::make_move_iterator(batch.updated.end()));
    all.deleted.insert(all.deleted.end(), std::make_move_iterator(batch.deleted.begin()),
                       std::make_move_iterator(batch.deleted.end()));
    const bool stuck = batch.anchor == anchor;
    anchor = std::move(batch.anchor);
    if (!answer.more_coming || stuck) break;
  }
  (*enumerator)->invalidate();
  all.anchor = std::move(anchor);
  return all;
}

std::expected<std::optional<SyncAnchor>, Error> current_anchor(ReplicatedExtension& extension,
                                                               const ItemIdentifier& container) {
  auto enumerator = enumerator_for(extension, container);
  if (!enumerator) return std::unexpected(std::move(enumerator.error()));
  auto answer = std::make_shared<Answer<std::optional<SyncAnchor>>>();
  (*enumerator)->current_sync_anchor([answer](std::optional<SyncAnchor> anchor) { answer->set(std::move(anchor)); });
  auto anchor = answer->take();
  (*enumerator)->invalidate();
  return anchor;
}

std::expected<FetchedContents, Error> fetch(ReplicatedExtension& extension, const ItemIdentifier& identifier,
                                            std::optional<ItemVersion> version, const ProgressSink& progress) {
  auto answer = std::make_shared<Answer<std::expected<FetchedContents, Error>>>();
  auto running = extension.fetch_contents_for_item_with_identifier(
      identifier, std::move(version), Request{}, [answer](auto result) { answer->set(std::move(result)); });
  if (progress && running) progress(running);
  return answer->take();
}

std::expected<WrittenItem, Error> create(ReplicatedExtension& extension, FrameworkItemFields item_template,
                                         ItemFields fields, std::optional<Url> contents) {
  auto answer = std::make_shared<Answer<std::expected<WrittenItem, Error>>>();
  extension.create_item_based_on_template(std::make_shared<FrameworkItem>(std::move(item_template)), fields,
                                          std::move(contents), 0, Request{},
                                          [answer](auto result) { answer->set(std::move(result)); });
  return answer->take();
}

std::expected<WrittenItem, Error> modify(ReplicatedExtension& extension, FrameworkItemFields item,
                                         ItemVersion base_version, ItemFields changed_fields,
                                         std::optional<Url> contents) {
  auto answer = std::make_shared<Answer<std::expected<WrittenItem, Error>>>();
  extension.modify_item(std::make_shared<FrameworkItem>(std::move(item)), std::move(base_version), changed_fields,
                        std::move(contents), 0, Request{}, [answer](auto result) { answer->set(std::move(result)); });
  return answer->take();
}

std::optional<Error> remove(ReplicatedExtension& extension, const ItemIdentifier& identifier,
                            ItemVersion base_version) {
  auto answer = std::make_shared<Answer<std::optional<Error>>>();
  extension.delete_item_with_identifier(identifier, std::move(base_version), 0, Request{},
                                        [answer](auto result) { answer->set(std::move(result)); });
  return answer->take();
}

}  // namespace tq::platform::file_provider::fuse
