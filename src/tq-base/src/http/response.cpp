/*
 * Reads the body length the server declared in Content-Length; without that header there is none.
 */
#include "tq/base/http/response.hpp"

#include "tq/base/ascii_text.hpp"

namespace tq::base::http {

std::optional<std::uint64_t> Response::declared_length() const {
  const auto value = header("Content-Length");
  if (!value) return std::nullopt;
  return decimal_number<std::uint64_t>(*value);
}

}  // namespace tq::base::http
