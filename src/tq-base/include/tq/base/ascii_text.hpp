#pragma once

// Trimming by byte for protocol text and settings, where only ASCII white space counts
// (Unicode's White_Space is unicode_text.hpp's).

#include <string_view>

namespace tq::base {

// The white space of the C locale: space, tab, line feed, vertical tab, form feed, return.
inline constexpr std::string_view kAsciiWhiteSpace = " \t\n\v\f\r";

// `text` without any of the bytes in `characters` at either end.
std::string_view trim_ascii(std::string_view text, std::string_view characters = kAsciiWhiteSpace);

}  // namespace tq::base
