#pragma once

// What a client sends, cut into lines: bytes go in as they are read, whole lines come out
// without their line feed and a carriage return before it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tq::drived::ipc {

class LineBuffer {
 public:
  // Drops the lines already taken, whose views end here.
  void append(std::string_view bytes);

  // The next whole line; none until its line feed has arrived. The view lasts until `append`.
  std::optional<std::string_view> next_line();

  // True when the line still open is already longer than kIpcMaxLineBytes.
  bool open_line_too_long() const;

 private:
  std::string pending_;
  std::size_t taken_ = 0;  // bytes of pending_ already handed out as lines
};

}  // namespace tq::drived::ipc
