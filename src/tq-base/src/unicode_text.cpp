/*
 * Trims, changes case, normalizes and validates UTF-8 text by Unicode rules through ICU.
 * Lower-casing and NFC answer pure ASCII input without ICU and otherwise convert to its UTF-16
 * string, transform that and convert back; trimming and validation walk the UTF-8 bytes directly,
 * one code point at a time. The trim functions return views into the caller's text, so the results
 * must not outlive it.
 */
#include "tq/base/unicode_text.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "tq/base/ascii_text.hpp"

namespace tq::base {

namespace {

// ASCII text is already in NFC and lower-cases within ASCII, which spares ICU the common case.
bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Malformed bytes turn into U+FFFD here, so a round trip through this and to_utf8 does not
// preserve invalid input.
icu::UnicodeString from_utf8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

std::string to_utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

const icu::Normalizer2& nfc_normalizer() {
  static const icu::Normalizer2* normalizer = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* instance = icu::Normalizer2::getNFCInstance(status);
    // ICU's data is linked in; without it no name could be shown at all.
    if (U_FAILURE(status)) std::abort();
    return instance;
  }();
  return *normalizer;
}

// Offset just past the white space that starts `text`.
std::int32_t leading_white_space(std::string_view text) {
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t offset = 0;
  while (offset < length) {
    std::int32_t next = offset;
    UChar32 code_point = 0;
    U8_NEXT(text.data(), next, length, code_point);
    // A malformed sequence gives a negative code point and counts as text, so trimming stops in
    // front of it.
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
  // The end is measured on what the prefix cut left: for text of white space only that is empty,
  // so the suffix is 0 and not a second cut of the same bytes.
  text.remove_suffix(text.size() - static_cast<std::size_t>(trailing_white_space(text)));
  return text;
}

std::string_view trim_end_white_space(std::string_view text) {
  return text.substr(0, static_cast<std::size_t>(trailing_white_space(text)));
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

std::string lower_case(std::string_view text) {
  if (is_ascii(text)) return ascii_lower(text);
  auto mapped = from_utf8(text);
  // The root locale keeps the result the same whatever the machine's language; under Turkish rules
  // "I" would become a dotless "ı".
  mapped.toLower(icu::Locale::getRoot());
  return to_utf8(mapped);
}

std::string upper_case_first(std::string_view text) {
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t end = 0;
  UChar32 code_point = 0;
  if (length == 0) return std::string(text);
  U8_NEXT(text.data(), end, length, code_point);
  if (code_point < 0) return std::string(text);
  auto first = from_utf8(text.substr(0, static_cast<std::size_t>(end)));
  first.toUpper(icu::Locale::getRoot());
  // Only the first code point goes through ICU; the rest is copied byte for byte. Upper-casing can
  // yield more than one character: "ß" becomes "SS".
  return to_utf8(first) + std::string(text.substr(static_cast<std::size_t>(end)));
}

std::string nfc(std::string_view text) {
  if (is_ascii(text)) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  const auto normalized = nfc_normalizer().normalize(from_utf8(text), status);
  // An ICU failure yields the text as it came, so callers cannot tell it from success.
  if (U_FAILURE(status)) return std::string(text);
  return to_utf8(normalized);
}

bool is_utf8(std::string_view bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int32_t>(bytes.size());
  std::int32_t offset = 0;
  while (offset < length) {
    UChar32 code_point = 0;
    U8_NEXT(data, offset, length, code_point);
    // Overlong forms, encoded surrogates and sequences cut off at the end all come back negative.
    // Empty input passes.
    if (code_point < 0) return false;
  }
  return true;
}

std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes) {
  constexpr const char* kReplacementCharacter = "\xEF\xBF\xBD";
  const auto* data = bytes.data();
  const auto length = static_cast<std::int32_t>(bytes.size());
  std::string text;
  text.reserve(bytes.size());
  std::int32_t offset = 0;
  while (offset < length) {
    const std::int32_t start = offset;
    UChar32 code_point = 0;
    // ICU advances past the maximal subpart of an invalid sequence, as the WHATWG decoder does.
    U8_NEXT(data, offset, length, code_point);
    // One replacement character stands for each invalid stretch ICU skipped: 41 FF 42 gives "A",
    // U+FFFD, "B", and a trailing E2 82 gives a single U+FFFD.
    if (code_point < 0) {
      text += kReplacementCharacter;
    } else {
      text.append(reinterpret_cast<const char*>(data + start), static_cast<std::size_t>(offset - start));
    }
  }
  return text;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  return decode_utf8_lossy(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace tq::base
