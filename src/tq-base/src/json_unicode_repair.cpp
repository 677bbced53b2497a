#include "tq/base/json_unicode_repair.hpp"

#include <cstdint>

#include "tq/base/unicode_text.hpp"

namespace tq::base {

namespace {

constexpr std::string_view kReplacementEscape = "\\ufffd";

// The code unit of a "\uXXXX" escape starting at `at`, or none.
std::optional<std::uint32_t> escaped_unit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  std::uint32_t unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const char c = text[i];
    unit <<= 4;
    if (c >= '0' && c <= '9') {
      unit |= static_cast<std::uint32_t>(c - '0');
    } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
      unit |= static_cast<std::uint32_t>((c | 0x20) - 'a' + 10);
    } else {
      return std::nullopt;
    }
  }
  return unit;
}

bool is_high_surrogate(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(std::uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Where the escapes of a surrogate without its other half begin, in a string's content.
std::vector<std::size_t> lone_surrogate_escapes(std::string_view content) {
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i < content.size(); ++i) {
    if (content[i] != '\\') continue;
    const auto unit = escaped_unit(content, i);
    if (!unit) {
      ++i;  // an escape of one character: skip what it escapes
      continue;
    }
    if (is_high_surrogate(*unit)) {
      if (const auto low = escaped_unit(content, i + 6); low && is_low_surrogate(*low)) {
        i += 11;
        continue;
      }
    }
    if (is_high_surrogate(*unit) || is_low_surrogate(*unit)) found.push_back(i);
    i += 5;
  }
  return found;
}

// One string of the text: the content between its quotes, and whether it holds an escape.
struct QuotedString {
  std::size_t begin = 0;  // just after the opening quote
  std::size_t end = 0;    // at the closing quote, or the text's end when there is none
  bool has_escape = false;
};

QuotedString string_opened_at(std::string_view text, std::size_t quote) {
  QuotedString string{.begin = quote + 1, .end = text.size()};
  for (auto at = string.begin; at < text.size(); ++at) {
    if (text[at] == '\\') {
      string.has_escape = true;
      ++at;  // no byte of a UTF-8 sequence is a quote or a backslash, so this skips no quote
    } else if (text[at] == '"') {
      string.end = at;
      break;
    }
  }
  return string;
}

// The string's content mended, or none when it needs nothing.
std::optional<std::string> mended(std::string_view content, bool known_utf8, bool has_escape) {
  const bool valid = known_utf8 || is_utf8(content);
  std::string lossy = valid ? std::string() : decode_utf8_lossy(content);
  const std::string_view readable = valid ? content : std::string_view(lossy);
  const auto lone = has_escape ? lone_surrogate_escapes(readable) : std::vector<std::size_t>{};
  if (valid && lone.empty()) return std::nullopt;
  std::string repaired = valid ? std::string(content) : std::move(lossy);
  // The replacement has the escape's length, so the places found still hold.
  for (const auto at : lone) repaired.replace(at, kReplacementEscape.size(), kReplacementEscape);
  return repaired;
}

}  // namespace

std::optional<MendedJsonText> json_with_bad_unicode_replaced(std::string_view text) {
  const bool whole_text_utf8 = is_utf8(text);
  std::optional<MendedJsonText> result;
  std::size_t copied = 0;  // the text before this offset is in result->text
  std::size_t ordinal = 0;
  for (auto quote = text.find('"'); quote != std::string_view::npos; ++ordinal) {
    const auto string = string_opened_at(text, quote);
    const auto content = text.substr(string.begin, string.end - string.begin);
    // Most texts need nothing: nothing is copied before the first string that does.
    if (auto repaired = mended(content, whole_text_utf8, string.has_escape)) {
      if (!result) result.emplace();
      result->text.append(text.substr(copied, string.begin - copied)).append(*repaired);
      result->mended_strings.push_back(ordinal);
      copied = string.end;
    }
    if (string.end == text.size()) break;
    quote = text.find('"', string.end + 1);
  }
  if (result) result->text.append(text.substr(copied));
  return result;
}

}  // namespace tq::base
