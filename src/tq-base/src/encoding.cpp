/*
 * Converts bytes to and from hex and Base64, and escapes text for URLs and form bodies. Encoders
 * cannot fail, while decoders are strict: one wrong character or length refuses the whole text and
 * no partial result comes out. The string_view overloads pass through bytes_of to the byte
 * versions. Path segments and query values share one percent-encoder; form values have their own
 * rules, which form_urlencode applies to names and values alike.
 */
#include "tq/base/encoding.hpp"

#include <algorithm>

namespace tq::base {

namespace {

constexpr std::string_view kHexDigits = "0123456789abcdef";
constexpr std::string_view kUpperHexDigits = "0123456789ABCDEF";
constexpr std::string_view kStandardSymbols =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSymbols =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::optional<std::uint8_t> hex_value(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return std::nullopt;
}

bool is_ascii_alphanumeric(std::uint8_t byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
         (byte >= '0' && byte <= '9');
}

void append_percent_escape(std::string& out, std::uint8_t byte) {
  // The byte is unsigned, so both halves index within the 16 digits even above 0x7F: 0xC3 gives
  // "%C3".
  out += '%';
  out += kUpperHexDigits[byte >> 4];
  out += kUpperHexDigits[byte & 0x0F];
}

std::string_view symbols_of(Base64Alphabet alphabet) {
  return alphabet == Base64Alphabet::url ? kUrlSymbols : kStandardSymbols;
}

// The characters of one group of three bytes (fewer at the end), without padding.
void append_base64_group(std::string& out, ByteView group, std::string_view symbols) {
  std::uint32_t bits = 0;
  // Missing bytes count as zero, so the bits always sit at the same places in a 24-bit number.
  for (std::size_t i = 0; i < 3; ++i) bits = (bits << 8) | (i < group.size() ? group[i] : 0);
  // n bytes need n + 1 symbols. The single byte 0x4D makes bits 0x4D0000, whose top two six-bit
  // values are 19 and 16: "TQ" in either alphabet.
  for (std::size_t i = 0; i <= group.size(); ++i) out += symbols[(bits >> (18 - 6 * i)) & 0x3F];
}

// Removes the padding a padded text must carry; none when it carries the wrong amount.
std::optional<std::string_view> without_padding(std::string_view text) {
  // Padded text comes in whole groups of four, so "TQ=" is refused here. Any '=' left after the
  // cut, as in "A===", is refused by the decoder as an unknown symbol.
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.ends_with("==")) return text.substr(0, text.size() - 2);
  if (text.ends_with('=')) return text.substr(0, text.size() - 1);
  return text;
}

std::string percent_encode_unreserved(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::uint8_t byte : bytes_of(text)) {
    // These are the unreserved characters of RFC 3986; everything else is escaped byte by byte, so
    // a space becomes "%20" and "é" in UTF-8 "%C3%A9".
    if (is_ascii_alphanumeric(byte) || byte == '-' || byte == '.' || byte == '_' || byte == '~') {
      out += static_cast<char>(byte);
    } else {
      append_percent_escape(out, byte);
    }
  }
  return out;
}

}  // namespace

std::string hex_encode(ByteView bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto byte : bytes) {
    out += kHexDigits[byte >> 4];
    out += kHexDigits[byte & 0x0F];
  }
  return out;
}

std::string hex_encode(std::string_view bytes) { return hex_encode(bytes_of(bytes)); }

std::optional<Bytes> hex_decode(std::string_view text) {
  // Two digits make a byte, so an odd count is refused; empty text passes and gives empty bytes,
  // not none.
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    auto high = hex_value(text[i]);
    auto low = hex_value(text[i + 1]);
    if (!high || !low) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(*high << 4 | *low));
  }
  return out;
}

std::string base64_encode(ByteView bytes, Base64Alphabet alphabet, Base64Padding padding) {
  auto symbols = symbols_of(alphabet);
  std::string out;
  // Room for whole groups of four, rounded up: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Only the last group can be shorter than three bytes, so groups can be encoded independently
    // and simply joined.
    append_base64_group(out, bytes.subspan(i, std::min<std::size_t>(3, bytes.size() - i)), symbols);
  }
  // The outer % 4 keeps a full last group from gaining four signs: length 2 gets two, length 3
  // one, length 4 none.
  if (padding == Base64Padding::padded) out.append((4 - out.size() % 4) % 4, '=');
  return out;
}

std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet, Base64Padding padding) {
  return base64_encode(bytes_of(bytes), alphabet, padding);
}

std::optional<Bytes> base64_decode(std::string_view text, Base64Alphabet alphabet,
                                   Base64Padding padding) {
  if (padding == Base64Padding::padded) {
    auto unpadded = without_padding(text);
    if (!unpadded) return std::nullopt;
    text = *unpadded;
  }
  // A lone last symbol carries six bits, too few for a byte. Without this check "A" would pass as
  // empty bytes, since its leftover bits are zero.
  if (text.size() % 4 == 1) return std::nullopt;
  auto symbols = symbols_of(alphabet);
  Bytes out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t pending = 0;  // bits read but not yet given out, in the low `pending_bits`
  int pending_bits = 0;
  for (char symbol : text) {
    auto value = symbols.find(symbol);
    if (value == std::string_view::npos) return std::nullopt;
    pending = (pending << 6) | static_cast<std::uint32_t>(value);
    pending_bits += 6;
    // At most six bits wait before a symbol is added, so each symbol completes at most one byte.
    // For "TQ", 19 leaves 6 bits pending; 16 makes 12 bits with value 1232, which gives 1232 >> 4
    // = 77 (0x4D) and leaves four zero bits.
    if (pending_bits >= 8) {
      pending_bits -= 8;
      out.push_back(static_cast<std::uint8_t>(pending >> pending_bits));
      pending &= (1u << pending_bits) - 1;
    }
  }
  // Leftover bits must be zero, so that each byte string has just one accepted spelling: "TR"
  // would also give 0x4D but leaves a 1 and is refused.
  if (pending != 0) return std::nullopt;
  return out;
}

std::string form_urlencode_value(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::uint8_t byte : bytes_of(text)) {
    // Unlike the percent-encoder above, this keeps '*', escapes '~' as "%7E" and writes a space as
    // '+'; a real '+' becomes "%2B", so the two stay apart.
    if (is_ascii_alphanumeric(byte) || byte == '*' || byte == '-' || byte == '.' || byte == '_') {
      out += static_cast<char>(byte);
    } else if (byte == ' ') {
      out += '+';
    } else {
      append_percent_escape(out, byte);
    }
  }
  return out;
}

std::string form_urlencode(const FormFields& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    // Every field adds at least its '=', so `out` is empty only before the first one, even when
    // names and values are empty. The fields a: "1 2" and b: "" give "a=1+2&b=".
    if (!out.empty()) out += '&';
    out += form_urlencode_value(name);
    out += '=';
    out += form_urlencode_value(value);
  }
  return out;
}

// A '/' in the text becomes "%2F", so it does not split the segment in two.
std::string encode_path_segment(std::string_view text) { return percent_encode_unreserved(text); }

std::string encode_query_value(std::string_view text) { return percent_encode_unreserved(text); }

}  // namespace tq::base
