#pragma once

// UUIDs (RFC 4122) as the service writes them: "0f8fad5b-d9cb-469f-a165-70867728950e".

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tq::base {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // Lower-case and hyphenated, 36 characters.
  std::string to_string() const;

  friend bool operator==(const Uuid&, const Uuid&) = default;
};

// A random (version 4) UUID, lower-case and hyphenated.
std::string new_uuid_v4();

// Reads the four usual forms, hex digits in either case: 32 digits; hyphenated (36
// characters: 8-4-4-4-12); hyphenated in braces; hyphenated after "urn:uuid:" (prefix in
// any case). Version and variant bits are not checked; white space is not trimmed.
std::optional<Uuid> parse_uuid(std::string_view text);

inline bool is_uuid(std::string_view text) { return parse_uuid(text).has_value(); }

}  // namespace tq::base
