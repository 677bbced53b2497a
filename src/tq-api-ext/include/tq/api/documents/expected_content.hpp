#pragma once

// What the Drive knows of a document's bytes before it downloads them, for the download to
// hold the reply to.

#include <cstdint>
#include <optional>
#include <string>

namespace tq::api {

struct ExpectedContent {
  // SHA-256 as hexadecimal text, either letter case.
  std::optional<std::string> sha256{};
  // In bytes.
  std::optional<std::uint64_t> size{};
};

}  // namespace tq::api
