#include "tq/base/http/headers.hpp"

#include <algorithm>
#include <string_view>

#include "tq/base/ascii_text.hpp"

namespace tq::base::http {

namespace {

bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

bool same_header_name(std::string_view left, std::string_view right) {
  return equals_ignoring_ascii_case(left, right);
}

std::optional<std::string_view> find_header(const Headers& headers, std::string_view name) {
  for (const auto& [field, value] : headers) {
    if (same_header_name(field, name)) return value;
  }
  return std::nullopt;
}

bool is_valid_header_name(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) { return is_token_char(static_cast<unsigned char>(c)); });
}

bool is_valid_header_value(std::string_view value) {
  return std::ranges::none_of(value, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 32 && byte != '\t') || byte == 127;
  });
}

}  // namespace tq::base::http
