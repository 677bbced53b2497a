#pragma once

// Byte and text encodings of the wire: hexadecimal, Base64, HTML form encoding and percent
// encoding of URL parts. Decoders answer none for text that is not in their encoding.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tq::base {

using ByteView = std::span<const std::uint8_t>;
using Bytes = std::vector<std::uint8_t>;

// The bytes of a text, for the functions that take bytes.
inline ByteView bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Lower-case digits out; either case in. An odd number of digits does not decode.
std::string hex_encode(ByteView bytes);
std::string hex_encode(std::string_view bytes);
std::optional<Bytes> hex_decode(std::string_view text);

// RFC 4648: the standard alphabet ends in "+/", the URL alphabet in "-_".
enum class Base64Alphabet { standard, url };
// Padded text is a multiple of four characters, filled up with "="; unpadded text has no "=".
// A decoder takes only the form it is given and refuses non-zero unused trailing bits.
enum class Base64Padding { padded, unpadded };

std::string base64_encode(ByteView bytes, Base64Alphabet alphabet = Base64Alphabet::standard,
                          Base64Padding padding = Base64Padding::padded);
std::string base64_encode(std::string_view bytes,
                          Base64Alphabet alphabet = Base64Alphabet::standard,
                          Base64Padding padding = Base64Padding::padded);
std::optional<Bytes> base64_decode(std::string_view text,
                                   Base64Alphabet alphabet = Base64Alphabet::standard,
                                   Base64Padding padding = Base64Padding::padded);

// The form-urlencoded byte serializer of the WHATWG URL standard: ASCII letters, digits and
// "*-._" stay, a space becomes "+", every other byte "%XX" (upper-case hex).
std::string form_urlencode_value(std::string_view text);

using FormFields = std::vector<std::pair<std::string, std::string>>;
// "name=value" pairs in the given order, joined by "&", each side form-urlencoded.
std::string form_urlencode(const FormFields& fields);

// Every byte outside RFC 3986's unreserved characters (ASCII letters, digits, "-._~") becomes
// "%XX" (upper-case hex), so that the value can neither add a path segment nor end a query
// value; text made only of unreserved characters is written unchanged.
std::string encode_path_segment(std::string_view text);
std::string encode_query_value(std::string_view text);

}  // namespace tq::base
