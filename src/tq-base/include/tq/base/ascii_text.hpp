#pragma once

// Trimming, letter case and decimal numbers by byte for protocol text, settings, host names and
// slugs, where only ASCII counts: a locale's or Unicode's rules would change other characters
// (Unicode's White_Space and case mapping are unicode_text.hpp's). Every other byte, UTF-8
// included, stays as it is.

#include <charconv>
#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tq::base {

// The white space of the C locale: space, tab, line feed, vertical tab, form feed, return.
inline constexpr std::string_view kAsciiWhiteSpace = " \t\n\v\f\r";

// `text` without any of the bytes in `characters` at either end.
std::string_view trim_ascii(std::string_view text, std::string_view characters = kAsciiWhiteSpace);

// `c` with A-Z lowered to a-z.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `text` with A-Z lowered to a-z.
std::string ascii_lower(std::string_view text);

// Equal once A-Z are lowered; every other byte must match.
bool equals_ignoring_ascii_case(std::string_view left, std::string_view right);

// A strict weak order in which text equal by equals_ignoring_ascii_case is equivalent: the
// comparator for maps keyed by such names.
bool less_ignoring_ascii_case(std::string_view left, std::string_view right);

// The whole of `text` as a decimal number: digits only, after a "-" for a signed type, with
// nothing before or after them; none when it is anything else or does not fit.
template <std::integral Number>
std::optional<Number> decimal_number(std::string_view text) {
  Number number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

}  // namespace tq::base
