// Header fields of a response: the first byte caps Retry-After, then one "name: value" field per
// line. Properties: Retry-After never exceeds its cap and reads only digits; a valid field value
// cannot end its line; a valid media type is a valid field value; names match in any case.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "tq/api/retry_policy.hpp"
#include "tq/base/ascii_text.hpp"
#include "tq/base/http/headers.hpp"

namespace {

using tq::fuzz::require;
namespace http = tq::base::http;

http::Headers fields_of(tq::fuzz::Input& input) {
  http::Headers headers;
  while (!input.empty()) {
    const auto line = input.line();
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    headers.emplace_back(std::string(line.substr(0, colon)),
                         std::string(tq::base::trim_ascii(line.substr(colon + 1), " \t")));
  }
  return headers;
}

void check_retry_after(const http::Headers& headers, std::uint64_t cap) {
  const auto wait = tq::api::retry_after(headers, cap);
  if (!wait) return;
  require(wait->count() >= 0 && static_cast<std::uint64_t>(wait->count()) <= cap, "Retry-After stays within its cap");
  const auto value = tq::base::trim_ascii(*http::find_header(headers, "retry-after"), " \t");
  const auto digits = value.starts_with('+') ? value.substr(1) : value;
  require(!digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }),
          "Retry-After reads only whole seconds");
}

void check_field(const std::string& name, const std::string& value, const http::Headers& headers) {
  if (http::is_valid_header_value(value)) {
    require(value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos, "a valid value ends no line");
  }
  if (http::is_valid_media_type(value)) {
    require(http::is_valid_header_value(value) && value.find('/') != std::string::npos,
            "a valid media type is a valid value with a slash");
  }
  if (http::is_valid_header_name(name)) {
    require(!name.empty() && name.find_first_of(": \t") == std::string::npos, "a valid name is a token");
  }
  require(http::find_header(headers, tq::base::ascii_lower(name)) == http::find_header(headers, name),
          "names match in any case");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tq::fuzz::Input input(data, size);
  const std::uint64_t cap = input.byte();
  const auto headers = fields_of(input);
  check_retry_after(headers, cap);
  for (const auto& [name, value] : headers) check_field(name, value, headers);
  return 0;
}
