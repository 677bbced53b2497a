#pragma once

#include <expected>
#include <optional>
#include <string>

#include "tq/api/config.hpp"
#include "tq/config.hpp"

namespace tq {

struct FirmBinding {
  api::CredentialScope scope;
  std::optional<api::FirmHostRule> rule;  // present for a firm-bound core
};

// Checks the firm settings of a configuration. A single-firm configuration passes with the
// single-firm keychain item; a firm-bound one must name its own keychain item and hosts of its
// firm. The error is the sentence the constructor is rejected with.
std::expected<FirmBinding, std::string> firm_binding(const TqConfig& config);

}  // namespace tq
