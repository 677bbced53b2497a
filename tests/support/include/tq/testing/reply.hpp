#pragma once

// What the fake firm service answers to one request.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tq::testing {

// Every member has a default initializer, so that designated initializers may leave any out.
struct Reply {
  int status = 200;
  // Sent as given, in this order; the server adds only Content-Length and connection headers
  // (and "Content-Type: text/plain" when a non-empty body has none).
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};
  // How long the server waits before answering; the request is in the journal meanwhile.
  std::chrono::milliseconds delay{0};
  // When set, Content-Length still announces the whole body, but the connection is closed
  // after this many body bytes. Must be smaller than the body's size.
  std::optional<std::size_t> drop_after{};
  // When set, the body is `generated_size` bytes that `generate(offset, length)` makes while the
  // server sends them, in place of `body`: for bodies too large to hold in memory.
  std::function<std::string(std::size_t offset, std::size_t length)> generate{};
  std::size_t generated_size = 0;
  // When set, `body` goes out in chunks without a Content-Length, as a server that does not
  // know (or does not say) how long its reply is.
  bool chunked = false;
  // When set, the server cuts the connection once the request has arrived whole, before any
  // byte of a reply: a kept-alive connection that the server closed under the request.
  bool hang_up = false;

  // A reply with a JSON body and its Content-Type.
  static Reply json(int status, std::string body);
  // A refusal with the service's error body: {"code": code, "title": title}.
  static Reply problem(int status, std::string_view code, std::string_view title);
};

}  // namespace tq::testing
