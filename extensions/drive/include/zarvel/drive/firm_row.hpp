#pragma once

// The firm the desktop app adopted, as it stores it under "zarvel.firm" in the shared defaults.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zarvel::drive {

struct FirmRow {
  std::string slug;
  std::string display_name;
  std::string api_base_url;
  std::string oidc_issuer;
  std::string hub_url;
  std::vector<std::string> custom_domains;
  double adopted_at = 0;  // seconds since 2001-01-01T00:00:00Z

  friend bool operator==(const FirmRow&, const FirmRow&) = default;
};

// Reads the record from its UTF-8 JSON: every key but "customDomains" required, with its type
// ("customDomains" absent or null reads as an empty list); unknown keys ignored. None when the
// bytes are not such a record.
std::optional<FirmRow> decode_firm_row(std::span<const std::uint8_t> json);

}  // namespace zarvel::drive
