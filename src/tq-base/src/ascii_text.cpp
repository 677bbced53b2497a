/*
 * Trims, lowers and compares text one char at a time; both comparisons fold each side through
 * ascii_lower as they go, so they build no lowered copies.
 */
#include "tq/base/ascii_text.hpp"

#include <algorithm>

namespace tq::base {

std::string_view trim_ascii(std::string_view text, std::string_view characters) {
  const auto first = text.find_first_not_of(characters);
  // Text made up wholly of `characters` ends here, so the search from the back below always finds
  // something.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(characters) - first + 1);
}

std::string ascii_lower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = ascii_lower(c);
  return lowered;
}

bool equals_ignoring_ascii_case(std::string_view left, std::string_view right) {
  return std::ranges::equal(left, right, [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
}

bool less_ignoring_ascii_case(std::string_view left, std::string_view right) {
  // A text that is the beginning of a longer one sorts before it: "AB" comes before "abc".
  return std::ranges::lexicographical_compare(left, right,
                                              [](char a, char b) { return ascii_lower(a) < ascii_lower(b); });
}

}  // namespace tq::base
