#include "sink_write_behind.hpp"

#include <exception>
#include <utility>

namespace tq::base::http::detail {

namespace {

// Handed to the sink at a time: few trips to the pool for a large body.
constexpr std::size_t kPieceSize = 256 * 1024;
// Gathered at most while a write runs, before libcurl is held back.
constexpr std::size_t kMostGathered = 1024 * 1024;

}  // namespace

std::optional<std::string> SinkWriteBehind::Job::run() const {
  try {
    if ((*sink)(bytes)) return std::nullopt;
    return "the response body could not be stored";
  } catch (const std::exception& error) {
    return std::string("the response body could not be stored: ") + error.what();
  }
}

SinkWriteBehind::Take SinkWriteBehind::take(std::string_view chunk) {
  if (refusal_) return Take::refused;
  if (writing_ && !gathered_.empty() && gathered_.size() + chunk.size() > kMostGathered) {
    held_back_ = true;
    return Take::held_back;
  }
  gathered_.append(chunk);
  return Take::taken;
}

std::optional<SinkWriteBehind::Job> SinkWriteBehind::next_job(bool ending) {
  if (writing_ || refusal_ || gathered_.empty()) return std::nullopt;
  if (!ending && gathered_.size() < kPieceSize) return std::nullopt;
  writing_ = true;
  return Job{.sink = sink_, .bytes = std::exchange(gathered_, {})};
}

void SinkWriteBehind::land(std::optional<std::string> refusal) {
  writing_ = false;
  if (refusal) refusal_ = std::move(refusal);
}

bool SinkWriteBehind::resume() { return std::exchange(held_back_, false); }

}  // namespace tq::base::http::detail
