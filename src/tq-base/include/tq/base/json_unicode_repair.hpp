#pragma once

// Repair of JSON text whose strings are not all Unicode, for replies where one bad name must
// not cost the whole reply: the text is mended before the strict reader sees it.

#include <optional>
#include <string>
#include <string_view>

namespace tq::base {

// `text` with every invalid UTF-8 sequence (each maximal subpart of one) replaced by U+FFFD,
// and every escaped surrogate that is not half of a pair ("\ud800" alone) replaced by the
// escape "\ufffd"; none when the text needs neither. Nothing else changes, so a text that is
// not JSON stays so.
std::optional<std::string> json_with_bad_unicode_replaced(std::string_view text);

}  // namespace tq::base
