#pragma once

// The message a sender puts on the local socket, and its encoding as one line.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zarvel::handoff {

struct IPCMessage {
  struct PrintCaptured {
    std::string path;
    std::optional<std::string> source_title;  // "sourceTitle" on the wire
  };

  std::int64_t v = 1;
  std::string kind;
  std::optional<PrintCaptured> payload;
  std::optional<std::vector<std::string>> paths;
};

// The message as compact JSON in UTF-8 with every "/" written "\/", followed by one line feed.
// Absent optional fields are left out, never written as null. None when a text is not valid
// UTF-8.
std::optional<std::string> encode_line(const IPCMessage& message);

// "share.files" with the staged files' absolute paths, in staging order.
std::optional<std::string> share_files_line(std::vector<std::string> paths);
// "print.captured" with the spooled PDF's absolute path and the document's title.
std::optional<std::string> print_captured_line(std::string path, std::string title);

}  // namespace zarvel::handoff
