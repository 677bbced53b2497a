#include "uploads/upload_turns.hpp"

#include <utility>

namespace tq::drived {

UploadTurn::UploadTurn(UploadTurns& turns, std::string key)
    : turns_(&turns), key_(std::move(key)), state_(turns.join(key_)) {}

UploadTurn::~UploadTurn() {
  if (!state_) return;  // moved from
  held_ = base::SemaphorePermit();
  turns_->leave(key_);
}

const std::optional<syncstate::UploadSessionRow>& UploadTurn::handed() const { return state_->promoted; }

void UploadTurn::hand_on(syncstate::UploadSessionRow session) { state_->promoted = std::move(session); }

Task<UploadTurn> UploadTurns::take(std::string key) {
  // Counted among the key's calls before the wait, so that what the holder hands on stays
  // for this call; a cancelled wait leaves again.
  UploadTurn turn(*this, std::move(key));
  turn.held_ = co_await turn.state_->turn.lock();
  co_return turn;
}

std::shared_ptr<UploadTurn::Shared> UploadTurns::join(const std::string& key) {
  std::scoped_lock lock(mutex_);
  auto& state = keys_[key];
  if (!state) state = std::make_shared<UploadTurn::Shared>();
  ++state->calls;
  return state;
}

void UploadTurns::leave(const std::string& key) {
  std::scoped_lock lock(mutex_);
  const auto state = keys_.find(key);
  if (--state->second->calls == 0) keys_.erase(state);
}

}  // namespace tq::drived
