#pragma once

// The parts of a URL, the stand-in for NSURLComponents: parsed without judging them.

#include <optional>
#include <string>
#include <string_view>

namespace tq::platform {

struct UrlComponents {
  // None when the text is not a URL reference (RFC 3986).
  static std::optional<UrlComponents> parse(std::string_view text);

  std::optional<std::string> scheme;
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::optional<std::string> host;  // as written, percent-decoded
  std::optional<std::string> port;  // as written
};

}  // namespace tq::platform
