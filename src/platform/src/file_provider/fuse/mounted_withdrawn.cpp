// Creations withdrawn here: a file removed after its creation was offered to the provider,
// which knows that upload by its place and may still hold it, or have made a document of it.
// The creation is offered once more where it was first offered, which ends that upload, and
// the document it makes is deleted. A new file offered at that place waits until then, so that
// it starts an upload of its own and its bytes are sent; while the service refuses to end them,
// its close fails as in any outage, and its bytes stay pending. It waits the same way for the
// other creations that hold the place (PendingFiles::held_for), and for the deletion of a
// document still there (OwedRemovals::holds), and fails the same way while the service refuses
// them.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <iterator>
#include <system_error>

#include "errno_of.hpp"
#include "mounted.hpp"
#include "tq/platform/system_log.hpp"

namespace tq::platform::file_provider {

void FuseHost::Mounted::withdraw_creation(const fuse::PendingFile& file) {
  const auto place = pending_.offer(file.key, {file.parent, file.name});
  const auto bytes = pending_.bytes_of(file.key);
  std::error_code ignored;
  const auto size = static_cast<std::int64_t>(std::filesystem::file_size(bytes, ignored));
  FrameworkItemFields fields{.parent_item_identifier = place.parent,
                             .filename = place.name,
                             .content_type = content_type_for_name(place.name),
                             .content_modification_date = std::chrono::system_clock::now(),
                             .document_size = size};
  using Written = std::expected<WrittenItem, Error>;
  fuse::create(*extension_, steps_, std::move(fields), field_filename | field_parent_item_identifier | field_contents,
               Url::file(bytes),
               until_answered<Written>([this, key = file.key, place, waiting = waiting(),
                                        in_flight = send_in_flight()](Written written) {
                 withdrawal_answered(key, place, written);
               }));
}

void FuseHost::Mounted::withdrawal_answered(const std::string& key, const fuse::Place& place,
                                            const std::expected<WrittenItem, Error>& written) {
  if (written) return withdrawal_landed(key, place, *written->item);
  if (!fuse::refused_for_good(written.error())) {
    // Heard before the next offer can be made, so that no creation waits for that one.
    holder_refused(place, written.error());
    pending_.failed_waiting(key, fuse::reason_of(written.error()), false);
    return reschedule();
  }
  // Nothing was made of it, and there is no upload left to end.
  system_log("FuseHost: \"" + place.name + "\", removed here, was not made at the service: " +
             fuse::reason_of(written.error()));
  end_withdrawal(key, place);
}

void FuseHost::Mounted::withdrawal_landed(const std::string& key, const fuse::Place& place, const Item& created) {
  system_log("FuseHost: \"" + place.name +
             "\" was removed here before its creation landed; deleting it at the service");
  // Owed, so that a refused deletion is tried again, after a remount too, the document hidden
  // meanwhile: a listing may have shown it already. The document holds the place at the service
  // until it is deleted: the withdrawal ends only then (holder_deletion_answered).
  tell_kernel(replica_.unlist(created.item_identifier()));
  pending_.deleting_what_it_made(key);
  owed_.owe({.item = created.item_identifier(),
             .name = place.name,
             .version = created.item_version(),
             .held_at = fuse::Place{created.parent_item_identifier(), created.stored_filename()},
             .ends = key});
  delete_owed([] {});
}

void FuseHost::Mounted::holder_deletion_answered(const fuse::OwedRemoval& removal,
                                                 const std::optional<Error>& refused) {
  if (removal.made_there && removal.parent) {
    const fuse::Place place{*removal.parent, removal.name};
    return refused ? holder_refused(place, *refused) : place_let_go(place);
  }
  if (!removal.ends) return;
  const auto place = pending_.withdrawn_at(*removal.ends);
  if (!place) return;
  if (refused) return holder_refused(*place, *refused);
  end_withdrawal(*removal.ends, *place);
}

void FuseHost::Mounted::end_withdrawal(const std::string& key, const fuse::Place& place) {
  pending_.sent_waiting(key, std::nullopt);
  place_let_go(place);
}

void FuseHost::Mounted::place_let_go(const fuse::Place& place) {
  pending_.release_waiting();
  reschedule();
  std::vector<WaitingForPlace> ready;
  {
    std::scoped_lock lock(withdrawals_mutex_);
    if (place_held(std::nullopt, place)) return;
    last_refusals_.erase(place);
    ready = take_waiters_at(place);
  }
  for (auto& waiter : ready) waiter.then();
}

bool FuseHost::Mounted::place_held(const std::optional<std::string>& key, const fuse::Place& place) const {
  return pending_.held_for(key, place) || owed_.holds(place, key);
}

void FuseHost::Mounted::holder_refused(const fuse::Place& place, const Error& refusal) {
  // Whatever the service refused, the new file fails as in a passing outage (EIO), its bytes
  // pending until nothing holds the place; its program hears so at once rather than after the
  // next offer or deletion, which a long outage puts minutes away.
  const auto waiting = Error::posix(EAGAIN, "a file that was here under this name is still to be ended at the service: " +
                                                fuse::reason_of(refusal));
  std::vector<WaitingForPlace> told;
  {
    std::scoped_lock lock(withdrawals_mutex_);
    if (!place_held(std::nullopt, place)) return;
    last_refusals_.insert_or_assign(place, waiting);
    told = take_waiters_at(place);
  }
  for (auto& waiter : told) waiter.refused(waiting);
}

void FuseHost::Mounted::when_place_free(WaitingForPlace waiter) {
  std::optional<Error> refused;
  {
    std::scoped_lock lock(withdrawals_mutex_);
    if (place_held(waiter.key, waiter.place)) {
      const auto last = last_refusals_.find(waiter.place);
      if (last == last_refusals_.end()) {
        waiting_for_places_.push_back(std::move(waiter));
        return;
      }
      refused = last->second;
    }
  }
  if (refused) return waiter.refused(*refused);
  waiter.then();
}

std::vector<FuseHost::Mounted::WaitingForPlace> FuseHost::Mounted::take_waiters_at(const fuse::Place& place) {
  // Those of other places first; the tail waits at `place`.
  const auto here = std::ranges::partition(waiting_for_places_, [&place](const WaitingForPlace& waiter) {
    return waiter.place != place;
  });
  std::vector<WaitingForPlace> taken(std::make_move_iterator(here.begin()), std::make_move_iterator(here.end()));
  waiting_for_places_.erase(here.begin(), here.end());
  return taken;
}

void FuseHost::Mounted::wake_waiters_for_places() {
  std::vector<WaitingForPlace> ready;
  {
    std::scoped_lock lock(withdrawals_mutex_);
    // Those still held first; the tail goes on.
    const auto free = std::ranges::partition(waiting_for_places_, [this](const WaitingForPlace& waiter) {
      return place_held(waiter.key, waiter.place);
    });
    ready.assign(std::make_move_iterator(free.begin()), std::make_move_iterator(free.end()));
    waiting_for_places_.erase(free.begin(), free.end());
    std::erase_if(last_refusals_, [this](const auto& refused) { return !place_held(std::nullopt, refused.first); });
  }
  for (auto& waiter : ready) waiter.then();
}

}  // namespace tq::platform::file_provider
