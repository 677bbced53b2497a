#pragma once

// One request as the fake firm service received it, before any decoding.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tq::testing {

// Orders header names the way HTTP compares them: ASCII case-insensitively.
struct CaseInsensitiveLess {
  using is_transparent = void;
  bool operator()(std::string_view left, std::string_view right) const;
};

using HeaderMap = std::multimap<std::string, std::string, CaseInsensitiveLess>;

struct RecordedRequest {
  std::string method;
  // The request target exactly as sent: path and query, percent-escapes left as they were.
  std::string target;
  HeaderMap headers;
  // The body bytes after transfer decoding (chunks joined); multipart bodies are kept whole.
  std::string body;
  std::chrono::steady_clock::time_point received_at;

  // The target up to the '?', still percent-encoded.
  std::string_view path() const;
  // The target after the '?', without it; empty when there is none.
  std::string_view query() const;
  // The first value of the header `name`, if the request carried it.
  std::optional<std::string> header(std::string_view name) const;
};

}  // namespace tq::testing
