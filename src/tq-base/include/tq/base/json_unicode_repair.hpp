#pragma once

// Repair of JSON text whose strings are not all Unicode, for replies where one bad name must
// not cost the whole reply: the text is mended before the strict reader sees it, and the reader
// learns which strings were mended, so that it can refuse those whose mended text would name
// something else (see JsonLeniency::unicode_strict_at).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tq::base {

struct MendedJsonText {
  std::string text;
  // The strings that were changed, by their place among all the text's strings (keys and values
  // alike, counted from 0 in the order they stand), ascending.
  std::vector<std::size_t> mended_strings;
};

// `text` with every invalid UTF-8 sequence inside a string (each maximal subpart of one)
// replaced by U+FFFD, and every escaped surrogate that is not half of a pair ("\ud800" alone)
// replaced by the escape "\ufffd"; none when the text needs neither. Nothing else changes, so a
// text that is not JSON stays so.
std::optional<MendedJsonText> json_with_bad_unicode_replaced(std::string_view text);

}  // namespace tq::base
