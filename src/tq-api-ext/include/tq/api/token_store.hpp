#pragma once

// The credential store: the refresh token of the signed-in staff member, kept in the keychain
// item a CredentialScope names.
//
// A scope with an access group uses the data-protection keychain, shared by the processes of
// that group; a process without the group's entitlement, and every scope without a group, use
// the user's login keychain. Reading under a group never consults the login keychain while the
// process holds the entitlement.
//
// Every operation is synchronous and blocks its caller for the keychain's round trips; any
// thread may call. The order of writes to one item is the callers' business.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tq/api/api_error.hpp"
#include "tq/api/config.hpp"

namespace tq::api {

// The stored token, its bytes read as UTF-8 (invalid sequences become U+FFFD); none when no
// item exists. Failures are Keyring.
std::expected<std::optional<std::string>, ApiError> get_in(const CredentialScope& scope);

// Creates the item or replaces its value. Failures are Keyring.
std::expected<void, ApiError> set_in(const CredentialScope& scope, std::string_view token);

// Removes the item; with an access group from both keychains. Nothing it meets is a failure.
void delete_in(const CredentialScope& scope);

}  // namespace tq::api
