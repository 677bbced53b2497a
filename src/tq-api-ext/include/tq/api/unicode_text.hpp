#pragma once

// Text rules of the service's names and settings that go beyond ASCII: white space is
// Unicode's White_Space, and case-insensitive names compare after the full lower-case mapping.
// Bytes that are not UTF-8 are never white space.

#include <string>
#include <string_view>

namespace tq::api {

// `text` without the White_Space characters at either end.
std::string_view trim_white_space(std::string_view text);

// True when `text` is empty or made only of White_Space characters.
bool is_blank(std::string_view text);

// The full Unicode lower-case mapping, independent of any locale (so "ẞ" becomes "ß" and a
// final capital sigma "ς"); nothing else is normalised. A byte sequence that is not UTF-8
// becomes U+FFFD.
std::string lower_case(std::string_view text);

}  // namespace tq::api
