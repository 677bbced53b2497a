/*
 * Trims and lower-cases UTF-8 text by Unicode's rules, through ICU. Trimming measures the white
 * space at each end and narrows the caller's view without copying, so the result lives only as
 * long as the text it was cut from. Lower-casing builds a new string and takes a byte-wise path
 * when the text is pure ASCII.
 */
#include "tq/api/unicode_text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace tq::api {

namespace {

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Offset just past the white space that starts `text`.
std::int32_t leading_white_space(std::string_view text) {
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t offset = 0;
  while (offset < length) {
    std::int32_t next = offset;
    UChar32 code_point = 0;
    U8_NEXT(text.data(), next, length, code_point);
    // A negative code point marks an ill-formed sequence: it counts as text and ends the trim, so
    // such bytes stay.
    if (code_point < 0 || !u_isUWhiteSpace(code_point)) break;
    offset = next;
  }
  return offset;
}

// Offset of the white space that ends `text`.
std::int32_t trailing_white_space(std::string_view text) {
  std::int32_t offset = static_cast<std::int32_t>(text.size());
  while (offset > 0) {
    std::int32_t previous = offset;
    UChar32 code_point = 0;
    U8_PREV(text.data(), 0, previous, code_point);
    if (code_point < 0 || !u_isUWhiteSpace(code_point)) break;
    offset = previous;
  }
  return offset;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  text.remove_prefix(static_cast<std::size_t>(leading_white_space(text)));
  // Measured on the already shortened view: "  a " is now "a ", whose text ends at 1, so 2 - 1 = 1
  // byte goes.
  text.remove_suffix(text.size() - static_cast<std::size_t>(trailing_white_space(text)));
  return text;
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

std::string lower_case(std::string_view text) {
  if (is_ascii(text)) {
    std::string lowered(text);
    for (char& c : lowered) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered;
  }
  auto mapped = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  // The root locale keeps the result independent of the user's settings; Turkish rules would turn
  // "I" into a dotless i.
  mapped.toLower(icu::Locale::getRoot());
  std::string lowered;
  mapped.toUTF8String(lowered);
  return lowered;
}

}  // namespace tq::api
