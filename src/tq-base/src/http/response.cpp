#include "tq/base/http/response.hpp"

#include <charconv>

namespace tq::base::http {

std::optional<std::uint64_t> Response::declared_length() const {
  const auto value = header("Content-Length");
  if (!value) return std::nullopt;
  std::uint64_t length = 0;
  const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), length);
  if (error != std::errc() || end != value->data() + value->size()) return std::nullopt;
  return length;
}

}  // namespace tq::base::http
