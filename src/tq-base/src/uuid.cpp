/*
 * Parses, prints and generates UUIDs. Parsing first reduces the accepted spellings (32 bare
 * digits, hyphenated, hyphenated in braces or behind the URN prefix) to 32 characters by length
 * and punctuation alone, and leaves it to hex_decode to turn down characters that are not hex.
 */
#include "tq/base/uuid.hpp"

#include <algorithm>

#include "tq/base/ascii_text.hpp"
#include "tq/base/encoding.hpp"
#include "tq/base/random.hpp"

namespace tq::base {

namespace {

constexpr std::string_view kUrnPrefix = "urn:uuid:";
constexpr std::size_t kHyphenPositions[] = {8, 13, 18, 23};

// The 32 digits of the hyphenated form, or none when the hyphens are not where they belong.
std::optional<std::string> digits_of_hyphenated(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  std::string digits;
  std::size_t next_hyphen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen_here =
        next_hyphen < std::size(kHyphenPositions) && kHyphenPositions[next_hyphen] == i;
    // Checks both ways: a hyphen must stand at each of the four positions and nowhere else, which
    // leaves 36 - 4 = 32 characters.
    if (hyphen_here != (text[i] == '-')) return std::nullopt;
    if (hyphen_here) {
      ++next_hyphen;
    } else {
      digits += text[i];
    }
  }
  return digits;
}

std::optional<std::string> digits_of(std::string_view text) {
  if (text.size() == 32) return std::string(text);
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    return digits_of_hyphenated(text.substr(1, 36));
  }
  if (text.size() == kUrnPrefix.size() + 36 &&
      equals_ignoring_ascii_case(text.substr(0, kUrnPrefix.size()), kUrnPrefix)) {
    return digits_of_hyphenated(text.substr(kUrnPrefix.size()));
  }
  return digits_of_hyphenated(text);
}

}  // namespace

std::string Uuid::to_string() const {
  auto digits = hex_encode(ByteView(bytes));
  // Ascending order matters: the positions count in the finished string, so 13 is right only once
  // the hyphen at 8 is in.
  for (auto position : kHyphenPositions) digits.insert(position, 1, '-');
  return digits;
}

std::string new_uuid_v4() {
  Uuid uuid;
  fill_random(uuid.bytes);
  uuid.bytes[6] = static_cast<std::uint8_t>((uuid.bytes[6] & 0x0F) | 0x40);  // version 4
  uuid.bytes[8] = static_cast<std::uint8_t>((uuid.bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return uuid.to_string();
}

std::optional<Uuid> parse_uuid(std::string_view text) {
  auto digits = digits_of(text);
  if (!digits) return std::nullopt;
  auto bytes = hex_decode(*digits);
  if (!bytes) return std::nullopt;
  Uuid uuid;
  // digits_of yields exactly 32 characters on success, so 16 bytes are copied; another accepted
  // spelling must keep that length, as the copy relies on it.
  std::copy(bytes->begin(), bytes->end(), uuid.bytes.begin());
  return uuid;
}

}  // namespace tq::base
