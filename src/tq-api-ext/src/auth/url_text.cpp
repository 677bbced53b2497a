/*
 * Prepares URL texts for a strict parser and reads their scheme. scheme_of() passes its text
 * through parseable_url_text(), which first drops the characters without_ignored_characters()
 * removes and then escapes what is left.
 */
#include "url_text.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "tq/base/ascii_text.hpp"

namespace tq::api::detail {

namespace {

bool is_c0_control_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

bool is_rfc3986_character(char c) {
  // "%" is in the list so that existing escapes pass unchanged: "%20" does not become "%2520".
  static constexpr std::string_view kPunctuation = "-._~:/?#[]@!$&'()*+,;=%";
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         kPunctuation.find(c) != std::string_view::npos;
}

}  // namespace

std::string without_ignored_characters(std::string_view text) {
  while (!text.empty() && is_c0_control_or_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_c0_control_or_space(text.back())) text.remove_suffix(1);
  std::string kept;
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') kept += c;
  }
  return kept;
}

std::string parseable_url_text(std::string_view text) {
  static constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string encoded;
  for (char c : without_ignored_characters(text)) {
    if (is_rfc3986_character(c)) {
      encoded += c;
      continue;
    }
    // Works byte by byte, so a two-byte UTF-8 letter gives two escapes: C3 A9 becomes "%C3%A9".
    const auto byte = static_cast<unsigned char>(c);
    encoded += '%';
    encoded += kHex[byte >> 4];
    encoded += kHex[byte & 0x0F];
  }
  return encoded;
}

std::string without_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return std::string(text);
}

std::optional<std::string> scheme_of(std::string_view url) {
  const std::string prepared = parseable_url_text(url);
  // The parse result only views `prepared`, which therefore has to be a named string that outlives
  // it.
  const auto parsed = boost::urls::parse_uri(prepared);
  if (!parsed) return std::nullopt;
  return base::ascii_lower(parsed->scheme());
}

}  // namespace tq::api::detail
