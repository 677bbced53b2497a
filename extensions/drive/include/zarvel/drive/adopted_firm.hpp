#pragma once

// Reading the firm the desktop app adopted, and accepting it only when its hosts obey the
// rules and every host outside the fleet domain was confirmed by the user. Every failure is
// silent and reads as no adopted firm.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tq/platform/defaults_suite.hpp"
#include "zarvel/drive/firm_row.hpp"

namespace zarvel::drive {

// Where the hosts a user confirmed for a firm are kept.
class FirmConfirmations {
 public:
  virtual ~FirmConfirmations() = default;
  // None when nothing can be read.
  virtual std::optional<std::vector<std::string>> read_confirmed_hosts(const std::string& slug) const = 0;
};

// One generic password per firm in the data-protection keychain: account
// "firm_confirmed_hosts." + the slug lowercased, data a JSON array of host names.
class KeychainFirmConfirmations final : public FirmConfirmations {
 public:
  KeychainFirmConfirmations(std::string service, std::string access_group)
      : service_(std::move(service)), access_group_(std::move(access_group)) {}

  std::optional<std::vector<std::string>> read_confirmed_hosts(const std::string& slug) const override;

 private:
  std::string service_;
  std::string access_group_;
};

// Whether the record's API, sign-in and hub URLs obey the rules for the fleet domain.
bool validate_firm_row(const FirmRow& row, std::string_view fleet);
// The hosts of the three URLs that lie outside the fleet domain, in order, repeats kept.
std::vector<std::string> hosts_needing_confirmation(const FirmRow& row, std::string_view fleet);
// The record under "zarvel.firm" when it decodes and validates, whatever its confirmations.
std::optional<FirmRow> stored_valid_firm(const tq::platform::DefaultsSuite& defaults, std::string_view fleet);
// The adopted firm: a valid record whose hosts outside the fleet domain are all confirmed,
// with its custom domains cut to the confirmed ones.
std::optional<FirmRow> load_adopted_firm(const tq::platform::DefaultsSuite& defaults, std::string_view fleet,
                                         const FirmConfirmations& confirmations);

}  // namespace zarvel::drive
