#pragma once

// Text rules beyond ASCII for names and settings: white space is Unicode's White_Space,
// case-insensitive names compare after the full lower-case mapping, and names are compared in
// normalisation form C. Bytes that are not UTF-8 are never white space.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tq::base {

// `text` without the White_Space characters at either end.
std::string_view trim_white_space(std::string_view text);

// `text` without the White_Space characters at its end; leading ones stay.
std::string_view trim_end_white_space(std::string_view text);

// True when `text` is empty or made only of White_Space characters.
bool is_blank(std::string_view text);

// The full Unicode lower-case mapping of the root locale, independent of the user's (so "ẞ"
// becomes "ß" and a final capital sigma "ς"; one character may become several); nothing else
// is normalised. A byte sequence that is not UTF-8 becomes U+FFFD.
std::string lower_case(std::string_view text);

// `text` with its first character replaced by that character's full upper-case mapping of the
// root locale ("ß" becomes "SS"); the rest stays as it is. Text that does not begin with a
// UTF-8 character comes back unchanged.
std::string upper_case_first(std::string_view text);

// Normalisation form C; text ICU cannot normalise comes back as it was.
std::string nfc(std::string_view text);

// True when `bytes` are well-formed UTF-8 (the empty text included).
bool is_utf8(std::string_view bytes);

// Bytes from the outside read as text the way a browser would: every invalid UTF-8 sequence
// (each maximal subpart of one) becomes U+FFFD, so that nothing is refused for its encoding.
std::string decode_utf8_lossy(std::string_view bytes);
std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes);

}  // namespace tq::base
