#include "tq/base/json_unicode_repair.hpp"

#include <cstdint>
#include <vector>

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

// Where the escapes of a surrogate without its other half begin, inside strings.
std::vector<std::size_t> lone_surrogate_escapes(std::string_view text) {
  std::vector<std::size_t> found;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      in_string = !in_string;
      continue;
    }
    if (!in_string || c != '\\') continue;
    const auto unit = escaped_unit(text, i);
    if (!unit) {
      ++i;  // an escape of one character: skip what it escapes
      continue;
    }
    if (is_high_surrogate(*unit)) {
      if (const auto low = escaped_unit(text, i + 6); low && is_low_surrogate(*low)) {
        i += 11;
        continue;
      }
    }
    if (is_high_surrogate(*unit) || is_low_surrogate(*unit)) found.push_back(i);
    i += 5;
  }
  return found;
}

}  // namespace

std::optional<std::string> json_with_bad_unicode_replaced(std::string_view text) {
  // Most texts need nothing: look before copying.
  const bool valid_utf8 = is_utf8(text);
  std::string lossy = valid_utf8 ? std::string() : decode_utf8_lossy(text);
  const std::string_view readable = valid_utf8 ? text : std::string_view(lossy);
  const auto lone = lone_surrogate_escapes(readable);
  if (valid_utf8 && lone.empty()) return std::nullopt;
  std::string repaired = valid_utf8 ? std::string(text) : std::move(lossy);
  // The replacement has the escape's length, so the places found still hold.
  for (const auto at : lone) repaired.replace(at, kReplacementEscape.size(), kReplacementEscape);
  return repaired;
}

}  // namespace tq::base
