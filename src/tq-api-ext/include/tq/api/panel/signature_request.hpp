#pragma once

// A signature request as the upload panel asks for it: the signers and fields the staff member
// placed, turned into the service's body for a prepared request of a generic document signed
// in the client portal.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "tq/api/api_error.hpp"

namespace tq::api {

// A signer as the panel names it: a `kind` and, for a contact, its contact id.
struct SignerChoice {
  std::string kind{};
  std::optional<std::string> contact_id{};
};

struct FirmSigner {
  friend bool operator==(const FirmSigner&, const FirmSigner&) = default;
};
struct ContactSigner {
  std::string contact_id;  // never empty

  friend bool operator==(const ContactSigner&, const ContactSigner&) = default;
};

struct SignerInput {
  std::variant<FirmSigner, ContactSigner> signer;

  // {"kind":"firm"}, or {"contactId":...,"kind":"contact"}.
  nlohmann::json to_wire() const;

  friend bool operator==(const SignerInput&, const SignerInput&) = default;
};

// The kind compares exactly, case and blanks included. "firm" ignores any contact id; a
// "contact" needs a non-empty one. Every refusal is ApiError::Refused with the staff member's
// sentence: the retired "guest" kind says what to do instead.
std::expected<SignerInput, ApiError> signer_input(const SignerChoice& choice);

// One field, as placed; the service checks the type, the signer index and the geometry.
struct FieldInput {
  std::int32_t signer_index = 0;
  std::string field_type{};
  std::int32_t page = 0;
  double x_pct = 0;
  double y_pct = 0;
  double w_pct = 0;
  double h_pct = 0;
  bool required = true;
};

struct SignatureRequestInput {
  std::string document_id{};
  std::vector<SignerInput> signers{};
  std::vector<FieldInput> fields{};
  std::optional<std::string> message{};
  bool reminders_enabled = false;
  // Both set exactly when reminders are enabled.
  std::optional<std::int32_t> reminder_interval_days{};
  std::optional<std::int32_t> reminder_max{};
};

// The create body. Keys of every object come out in ascending byte order; a percentage that
// is not a finite number is null; the message is trimmed of white space and left out when
// nothing remains.
nlohmann::json create_request_body(const SignatureRequestInput& input);

}  // namespace tq::api
