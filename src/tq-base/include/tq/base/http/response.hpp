#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tq/base/http/failure.hpp"
#include "tq/base/http/headers.hpp"

namespace tq::base::http {

// A response whose status line and header fields arrived.
struct Response {
  std::uint16_t status = 0;
  Headers headers{};
  // The body as received; empty when a sink took it.
  std::string body{};
  // Set when the body could not be received whole (or the sink refused it): the connection
  // failed, stalled or was cut short after the headers.
  std::optional<Failure> body_failure{};
  // The URL that answered, after any redirects.
  std::string url{};

  std::optional<std::string_view> header(std::string_view name) const { return find_header(headers, name); }
  // The length "Content-Length" declares; none when the field is missing or not a plain
  // decimal number that fits.
  std::optional<std::uint64_t> declared_length() const;
};

}  // namespace tq::base::http
