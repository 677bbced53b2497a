// Creations withdrawn here: a file removed after its creation was offered to the provider,
// which knows that upload by its place and may still hold it, or have made a document of it.
// The creation is offered once more where it was first offered, which ends that upload, and
// the document it makes is deleted. A new file offered at that place waits until then, so that
// it starts an upload of its own and its bytes are sent.

#include <algorithm>
#include <chrono>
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
  fuse::create(*extension_, std::move(fields), field_filename | field_parent_item_identifier | field_contents,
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
  // meanwhile: a listing may have shown it already.
  tell_kernel(replica_.unlist(created.item_identifier()));
  owed_.owe({.item = created.item_identifier(), .name = place.name, .version = created.item_version()});
  delete_owed([this, key, place] { end_withdrawal(key, place); });
}

void FuseHost::Mounted::end_withdrawal(const std::string& key, const fuse::Place& place) {
  pending_.sent_waiting(key);
  pending_.withdrawals_ended(place);
  reschedule();
  std::vector<std::function<void()>> ready;
  {
    std::scoped_lock lock(withdrawals_mutex_);
    if (pending_.withdrawing(place)) return;
    // Those of other places first; the returned tail waits for this place.
    const auto here = std::ranges::partition(after_withdrawals_, [&place](const auto& waiter) {
      return waiter.first != place;
    });
    for (auto& waiter : here) ready.push_back(std::move(waiter.second));
    after_withdrawals_.erase(here.begin(), here.end());
  }
  for (auto& then : ready) then();
}

void FuseHost::Mounted::after_withdrawals(const fuse::Place& place, std::function<void()> then) {
  {
    std::scoped_lock lock(withdrawals_mutex_);
    if (pending_.withdrawing(place)) {
      after_withdrawals_.emplace_back(place, std::move(then));
      return;
    }
  }
  then();
}

}  // namespace tq::platform::file_provider
