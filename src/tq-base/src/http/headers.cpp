/*
 * Checks header names, header values and media types against HTTP's grammar, and looks fields up
 * by name. The media type check is a small parser: each take_ helper cuts what it recognised off
 * the front of a shared view, so the next step starts where the last one stopped. Nothing is
 * copied, and a failed step ends the whole check.
 */
#include "tq/base/http/headers.hpp"

#include <algorithm>
#include <string_view>

#include "tq/base/ascii_text.hpp"

namespace tq::base::http {

namespace {

bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 folds upper case onto lower: 'A' (0x41) becomes 0x61. Bytes from 0x80 up stay
  // above 'z' and are refused.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return is_token_char(static_cast<unsigned char>(c)); });
}

// Takes a token from the front of `text`.
std::string_view take_token(std::string_view& text) {
  // An empty result means no token stood at the front; callers treat that as failure.
  std::size_t length = 0;
  while (length < text.size() && is_token_char(static_cast<unsigned char>(text[length]))) ++length;
  const auto token = text.substr(0, length);
  text.remove_prefix(length);
  return token;
}

void skip_white_space(std::string_view& text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
}

// Takes a quoted-string from the front of `text`; false when it is not one.
bool take_quoted_string(std::string_view& text) {
  // On failure `text` is left as it was; only a closing quote moves it forward.
  if (text.empty() || text.front() != '"') return false;
  for (std::size_t at = 1; at < text.size(); ++at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c == '"') {
      text.remove_prefix(at + 1);
      return true;
    }
    if (c == '\\') {
      // The escaped character is stepped over here, so \" does not end the string.
      if (++at == text.size()) return false;
      const auto escaped = static_cast<unsigned char>(text[at]);
      if ((escaped < 32 && escaped != '\t') || escaped == 127) return false;
    } else if ((c < 32 && c != '\t') || c == 127) {
      return false;
    }
  }
  return false;
}

bool take_parameter(std::string_view& text) {
  if (take_token(text).empty() || text.empty() || text.front() != '=') return false;
  text.remove_prefix(1);
  if (!text.empty() && text.front() == '"') return take_quoted_string(text);
  return !take_token(text).empty();
}

}  // namespace

// For "text/html; charset=utf-8" the part before the slash is "text", take_token removes "html",
// and the loop takes one parameter per semicolon until nothing is left.
bool is_valid_media_type(std::string_view value) {
  const auto slash = value.find('/');
  if (slash == std::string_view::npos || !is_token(value.substr(0, slash))) return false;
  auto rest = value.substr(slash + 1);
  if (take_token(rest).empty()) return false;
  while (true) {
    skip_white_space(rest);
    if (rest.empty()) return true;
    if (rest.front() != ';') return false;
    rest.remove_prefix(1);
    skip_white_space(rest);
    // RFC 9110 allows an empty parameter between semicolons.
    if (rest.empty() || rest.front() == ';') continue;
    if (!take_parameter(rest)) return false;
  }
}

bool same_header_name(std::string_view left, std::string_view right) {
  return equals_ignoring_ascii_case(left, right);
}

// The first match wins. The view points into `headers`, so it must not outlive them or a change to
// them.
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name) {
  for (const auto& [field, value] : headers) {
    if (same_header_name(field, name)) return value;
  }
  return std::nullopt;
}

bool is_valid_header_name(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) { return is_token_char(static_cast<unsigned char>(c)); });
}

// An empty value passes, as do bytes above 127. Refusing CR and LF keeps a value from starting
// another header line.
bool is_valid_header_value(std::string_view value) {
  return std::ranges::none_of(value, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 32 && byte != '\t') || byte == 127;
  });
}

}  // namespace tq::base::http
