/*
 * Decodes one firm record from JSON, all or nothing. Each field is first read into an optional,
 * and a single check then rejects the record if any is absent or of the wrong type. Other keys are
 * ignored.
 */
#include "zarvel/drive/firm_row.hpp"

#include <nlohmann/json.hpp>

#include "json_bytes.hpp"

namespace zarvel::drive {

namespace {

using nlohmann::json;

// A missing key, null and a value of another type all read as absent; an empty string is accepted.
std::optional<std::string> required_text(const json& record, const char* key) {
  const auto found = record.find(key);
  if (found == record.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Absent and null read as an empty list; anything but an array of strings fails.
std::optional<std::vector<std::string>> custom_domains(const json& record) {
  const auto found = record.find("customDomains");
  if (found == record.end() || found->is_null()) return std::vector<std::string>{};
  if (!found->is_array()) return std::nullopt;
  std::vector<std::string> domains;
  for (const auto& entry : *found) {
    // One bad entry fails the whole list and is not skipped.
    if (!entry.is_string()) return std::nullopt;
    domains.push_back(entry.get<std::string>());
  }
  return domains;
}

}  // namespace

std::optional<FirmRow> decode_firm_row(std::span<const std::uint8_t> bytes) {
  const auto parsed = parse_json_bytes(bytes);
  // Only an object has keys to look up, so arrays and plain values stop here.
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto& record = *parsed;
  auto slug = required_text(record, "slug");
  auto display_name = required_text(record, "displayName");
  auto api_base_url = required_text(record, "apiBaseUrl");
  auto oidc_issuer = required_text(record, "oidcIssuer");
  auto hub_url = required_text(record, "hubUrl");
  auto domains = custom_domains(record);
  const auto adopted_at = record.find("adoptedAt");
  if (!slug || !display_name || !api_base_url || !oidc_issuer || !hub_url || !domains ||
      adopted_at == record.end() || !adopted_at->is_number()) {
    return std::nullopt;
  }
  return FirmRow{std::move(*slug),    std::move(*display_name), std::move(*api_base_url), std::move(*oidc_issuer),
                 std::move(*hub_url), std::move(*domains),      adopted_at->get<double>()};
}

}  // namespace zarvel::drive
