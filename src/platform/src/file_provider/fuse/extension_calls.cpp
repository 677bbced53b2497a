/*
 * Turns the extension's callback and observer interfaces into two kinds of call: those that pass
 * the result to `answered`, and those that block the caller until a result or a cut arrives. A
 * listing gathers its items page by page, the end of one page starting the request for the next,
 * while changes are gathered in a loop on the calling thread. The calls taking `steps` run the
 * caller's handler inside a step. The blocking ones hand their answer to the Cutoff before asking
 * the extension, so that a mount which has already ended releases the wait.
 */
#include "extension_calls.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace tq::platform::file_provider::fuse {

namespace {

// One answer, handed over from whichever thread the extension answers on. Later answers are
// dropped: the extension promises one, and a second must not overwrite what was acted on. A
// cut answers `failure` of its reason.
template <class T>
class Answer final : public Cuttable {
 public:
  explicit Answer(std::function<T(const Error&)> failure) : failure_(std::move(failure)) {}

  // Takes the same way as a real answer, so whichever of the two comes first fills the slot and
  // wakes the waiting thread.
  void cut(const Error& why) override { set(failure_(why)); }

  void set(T value) {
    std::scoped_lock lock(mutex_);
    // Still true after take(): moving the value out leaves the optional engaged, so an answer that
    // comes after the waiting thread has gone on is dropped too.
    if (value_) return;
    value_.emplace(std::move(value));
    ready_.notify_all();
  }

  // Waits without a time limit, so something must be able to call set() or cut(). Meant for one
  // call per answer: the value is moved out, and a second call would return at once with what is
  // left of it.
  T take() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return value_.has_value(); });
    return std::move(*value_);
  }

 private:
  const std::function<T(const Error&)> failure_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<T> value_;  // guarded by mutex_
};

// The extension promises one answer; a second must not act again on a request already answered.
template <class T>
Answered<T> once(Answered<T> answered) {
  // Shared, because copies of a std::function must agree on one flag; the atomic exchange lets a
  // single caller see false even when two answers arrive on different threads at once.
  auto fired = std::make_shared<std::atomic<bool>>(false);
  return [fired, answered = std::move(answered)](T value) {
    if (!fired->exchange(true)) answered(std::move(value));
  };
}

// `answered`, run as a step of the host's (Steps) on the thread the extension answers on.
template <class T>
Answered<T> as_step(const Steps& steps, Answered<T> answered) {
  // Holds its own copy of `steps`, since the answer may come long after the call that asked has
  // returned.
  return [steps, answered = std::move(answered)](T value) {
    // Stays in scope until `answered` has returned, so the whole handler runs within the step.
    const auto step = steps.hold();
    answered(std::move(value));
  };
}

// What one page brought. With `error` set the rest is ignored; without it, an empty `next` means
// the last page.
struct PageAnswer {
  Items items;
  std::optional<Page> next;
  std::optional<Error> error;
};

// A page the extension hands back unchanged would list the same items for ever.
bool is_repeated(const std::optional<Page>& next, const Page& asked) { return next && *next == asked; }

// Collects the items of a single page, which may arrive in several batches and on different
// threads, and passes them on at the finish. Each page gets a new observer.
class PageObserver final : public EnumerationObserver {
 public:
  explicit PageObserver(Answered<PageAnswer> answered) : answered_(std::move(answered)) {}

  void did_enumerate_items(std::vector<std::shared_ptr<const Item>> items) override {
    std::scoped_lock lock(mutex_);
    items_.insert(items_.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
  }
  void finish_enumerating_up_to_page(std::optional<Page> next_page) override { finish(std::move(next_page), {}); }
  void finish_enumerating_with_error(Error error) override { finish({}, std::move(error)); }

 private:
  // The extension promises one finish; a second must not answer again.
  void finish(std::optional<Page> next, std::optional<Error> error) {
    Items items;
    {
      std::scoped_lock lock(mutex_);
      if (finished_) return;
      finished_ = true;
      items.swap(items_);
    }
    // Called after the lock is released: the handler may ask for the next page and, if the
    // extension answers on this thread, run the rest of the listing before it returns.
    answered_(PageAnswer{std::move(items), std::move(next), std::move(error)});
  }

  const Answered<PageAnswer> answered_;
  std::mutex mutex_;
  Items items_;            // guarded by mutex_
  bool finished_ = false;  // guarded by mutex_
};

// One listing, page after page, each page asked for when the one before it answered.
class Listing final : public std::enable_shared_from_this<Listing> {
 public:
  Listing(std::unique_ptr<Enumerator> enumerator, Answered<std::expected<Items, Error>> answered)
      : enumerator_(std::move(enumerator)), answered_(std::move(answered)) {}

  void ask() {
    // The callback's `self` is what keeps the listing alive between pages, as list_pages() drops
    // its own pointer once the first page is asked for. An extension that lets go of the observer
    // therefore ends the listing as well.
    enumerator_->enumerate_items(
        std::make_shared<PageObserver>([self = shared_from_this()](PageAnswer answer) { self->take(std::move(answer)); }),
        page_);
  }

 private:
  void take(PageAnswer answer) {
    // One failed page fails the whole listing: the items of earlier pages are not handed on, so a
    // caller never takes a partial folder for a complete one.
    if (answer.error) return finish(std::unexpected(std::move(*answer.error)));
    items_.insert(items_.end(), std::make_move_iterator(answer.items.begin()),
                  std::make_move_iterator(answer.items.end()));
    // The items are added before this check, so the last page counts too. If page A leads to B and
    // B names B again, the listing ends with the items of A and B, B having been asked for once.
    if (!answer.next || is_repeated(answer.next, page_)) return finish(std::move(items_));
    page_ = std::move(*answer.next);
    ask();
  }

  void finish(std::expected<Items, Error> result) {
    enumerator_->invalidate();
    answered_(std::move(result));
  }

  const std::unique_ptr<Enumerator> enumerator_;
  const Answered<std::expected<Items, Error>> answered_;
  // Touched by one page's answer at a time: the next page is asked for only after it.
  Page page_ = initial_page_sorted_by_name();
  Items items_;
};

struct ChangeAnswer {
  ChangeBatch batch;
  bool more_coming = false;
  std::optional<Error> error;
};

// Gathers one round of updates and deletions and lets a thread wait for its end. The batch has its
// own lock, and `answer_` decides between finish, error and cut, so a finish after a cut changes
// nothing.
class ChangeCollector final : public ChangeObserver, public Cuttable {
 public:
  void cut(const Error& why) override { answer_.cut(why); }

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
    // The batch is taken out under the lock, which is released before the answer is set, as
    // `answer_` locks a mutex of its own.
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
  Answer<ChangeAnswer> answer_{[](const Error& why) { return ChangeAnswer{{}, false, why}; }};
};

std::expected<std::unique_ptr<Enumerator>, Error> enumerator_for(ReplicatedExtension& extension,
                                                                  const ItemIdentifier& container) {
  return extension.enumerator_for_container_item_identifier(container, Request{});
}

void list_pages(ReplicatedExtension& extension, const ItemIdentifier& container,
                Answered<std::expected<Items, Error>> answered) {
  auto enumerator = enumerator_for(extension, container);
  // Answered on the calling thread, before list_pages() returns; there is no enumerator to
  // invalidate.
  if (!enumerator) return answered(std::unexpected(std::move(enumerator.error())));
  std::make_shared<Listing>(std::move(*enumerator), std::move(answered))->ask();
}

void ask_item(ReplicatedExtension& extension, const ItemIdentifier& identifier,
              Answered<std::expected<std::shared_ptr<const Item>, Error>> answered) {
  extension.item_for_identifier(identifier, Request{}, once(std::move(answered)));
}

}  // namespace

void list_container(ReplicatedExtension& extension, const Steps& steps, const ItemIdentifier& container,
                    Answered<std::expected<Items, Error>> answered) {
  // Needs no once(): the observer lets one finish through per page, and the listing answers when
  // it stops asking.
  list_pages(extension, container, as_step(steps, std::move(answered)));
}

std::expected<Items, Error> list_container(ReplicatedExtension& extension, const ItemIdentifier& container,
                                           Cutoff& cutoff) {
  using Listed = std::expected<Items, Error>;
  auto answer = std::make_shared<Answer<Listed>>([](const Error& why) { return Listed(std::unexpected(why)); });
  cutoff.add(answer);
  // The callback shares ownership of the answer, so pages that come in after a cut still have
  // somewhere to go when this function has already returned.
  list_pages(extension, container, [answer](auto result) { answer->set(std::move(result)); });
  return answer->take();
}

std::expected<ChangeBatch, Error> changes_since(ReplicatedExtension& extension, const ItemIdentifier& container,
                                                SyncAnchor anchor, Cutoff& cutoff) {
  auto enumerator = enumerator_for(extension, container);
  if (!enumerator) return std::unexpected(std::move(enumerator.error()));
  ChangeBatch all;
  while (true) {
    // A new collector for each round, because an answer can be filled only once. Added to the
    // cutoff each time, so a cut between two rounds ends the next one at once.
    auto observer = std::make_shared<ChangeCollector>();
    cutoff.add(observer);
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
    // Compared before `anchor` is overwritten. An extension that says more is coming but returns
    // the anchor it was given would be asked the same question for ever; the round's changes are
    // kept and the loop ends.
    const bool stuck = batch.anchor == anchor;
    anchor = std::move(batch.anchor);
    if (!answer.more_coming || stuck) break;
  }
  (*enumerator)->invalidate();
  // The anchor of the last round, from which the next call can go on. A failure in a later round
  // returns the error alone, so the caller's old anchor still covers the changes dropped with it.
  all.anchor = std::move(anchor);
  return all;
}

std::expected<std::optional<SyncAnchor>, Error> current_anchor(ReplicatedExtension& extension,
                                                               const ItemIdentifier& container, Cutoff& cutoff) {
  auto enumerator = enumerator_for(extension, container);
  if (!enumerator) return std::unexpected(std::move(enumerator.error()));
  // A cut yields an empty anchor rather than an error, so the caller can't tell it from an
  // extension that has none.
  auto answer = std::make_shared<Answer<std::optional<SyncAnchor>>>([](const Error&) { return std::nullopt; });
  cutoff.add(answer);
  (*enumerator)->current_sync_anchor([answer](std::optional<SyncAnchor> anchor) { answer->set(std::move(anchor)); });
  auto anchor = answer->take();
  (*enumerator)->invalidate();
  return anchor;
}

void item(ReplicatedExtension& extension, const Steps& steps, const ItemIdentifier& identifier,
          Answered<std::expected<std::shared_ptr<const Item>, Error>> answered) {
  ask_item(extension, identifier, as_step(steps, std::move(answered)));
}

std::expected<std::shared_ptr<const Item>, Error> item(ReplicatedExtension& extension,
                                                       const ItemIdentifier& identifier, Cutoff& cutoff) {
  using Found = std::expected<std::shared_ptr<const Item>, Error>;
  auto answer = std::make_shared<Answer<Found>>([](const Error& why) { return Found(std::unexpected(why)); });
  cutoff.add(answer);
  ask_item(extension, identifier, [answer](Found found) { answer->set(std::move(found)); });
  return answer->take();
}

std::shared_ptr<Progress> fetch(ReplicatedExtension& extension, const Steps& steps, const ItemIdentifier& identifier,
                                std::optional<ItemVersion> version,
                                Answered<std::expected<FetchedContents, Error>> answered) {
  // once() is outermost, so a repeated answer is dropped before it takes a step.
  return extension.fetch_contents_for_item_with_identifier(identifier, std::move(version), Request{},
                                                           once(as_step(steps, std::move(answered))));
}

void create(ReplicatedExtension& extension, const Steps& steps, FrameworkItemFields item_template, ItemFields fields,
            std::optional<Url> contents, Answered<std::expected<WrittenItem, Error>> answered) {
  // The template is moved into a shared item, which the extension can keep for as long as its work
  // lasts after this call returns.
  extension.create_item_based_on_template(std::make_shared<FrameworkItem>(std::move(item_template)), fields,
                                          std::move(contents), 0, Request{}, once(as_step(steps, std::move(answered))));
}

void modify(ReplicatedExtension& extension, const Steps& steps, FrameworkItemFields item, ItemVersion base_version,
            ItemFields changed_fields, std::optional<Url> contents,
            Answered<std::expected<WrittenItem, Error>> answered) {
  extension.modify_item(std::make_shared<FrameworkItem>(std::move(item)), std::move(base_version), changed_fields,
                        std::move(contents), 0, Request{}, once(as_step(steps, std::move(answered))));
}

void remove(ReplicatedExtension& extension, const Steps& steps, const ItemIdentifier& identifier,
            ItemVersion base_version, Answered<std::optional<Error>> answered) {
  extension.delete_item_with_identifier(identifier, std::move(base_version), 0, Request{},
                                        once(as_step(steps, std::move(answered))));
}

}  // namespace tq::platform::file_provider::fuse
