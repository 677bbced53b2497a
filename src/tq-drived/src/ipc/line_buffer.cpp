#include "ipc/line_buffer.hpp"

#include "tq/drived/ipc_bus.hpp"

namespace tq::drived::ipc {

void LineBuffer::append(std::string_view bytes) {
  pending_.erase(0, taken_);
  taken_ = 0;
  pending_.append(bytes);
}

std::optional<std::string_view> LineBuffer::next_line() {
  const auto end = pending_.find('\n', taken_);
  if (end == std::string::npos) return std::nullopt;
  auto line = std::string_view(pending_).substr(taken_, end - taken_);
  taken_ = end + 1;
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

bool LineBuffer::open_line_too_long() const {
  // The open line may yet end in a carriage return, which does not count.
  return pending_.size() - taken_ > kIpcMaxLineBytes + 1;
}

}  // namespace tq::drived::ipc
