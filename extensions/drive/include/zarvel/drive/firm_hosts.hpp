#pragma once

// The rules every URL and host of an adopted firm must obey. Pure functions; comparisons are
// exact and case-sensitive unless a rule lowercases first.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarvel::drive {

struct FirmUrl {
  std::string host;  // lowercased
  std::string rest;  // everything after the host, as written (":443" removed)

  friend bool operator==(const FirmUrl&, const FirmUrl&) = default;
};

// A non-empty label of at most 63 of "a"-"z", "0"-"9" and "-", neither beginning nor ending
// with "-".
bool is_valid_label(std::string_view label);
// Two or more valid labels, the last not all digits.
bool is_valid_hostname(std::string_view host);
// Whether some ":" is followed by digits that run to the end or to "/", "?" or "#".
bool has_port_segment(std::string_view text);
// An https URL of a valid host without credentials or a port other than 443; none otherwise.
std::optional<FirmUrl> parse_firm_url(std::string_view text);

// Whether `host` ends with "." + `fleet` and is longer than that.
bool is_under_fleet_domain(std::string_view host, std::string_view fleet);
// Whether `host` is one of the firm's own hosts under the fleet domain: the slug itself, or
// with "-api", "-auth" or "-my", or any host with further labels in front of the slug.
bool is_fleet_host(std::string_view host, std::string_view slug, std::string_view fleet);
// The last two labels, or three under a generic second-level label and a two-letter country.
std::string registrable_domain(std::string_view host);
// A domain under which anybody may obtain a host name.
bool is_public_suffix_domain(std::string_view domain);
// The firm's own custom hosts: valid hosts outside the fleet domain, without repeats, sorted,
// at most 20.
std::vector<std::string> allowed_custom_hosts(const std::vector<std::string>& entries, std::string_view fleet);

}  // namespace zarvel::drive
