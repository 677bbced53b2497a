#pragma once

// Records that cross the exported interface: plain values, copied across; the receiver owns
// its copy.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tq {

// One Drive item as the front end sees it.
struct FileItemResult {
  std::string id;
  std::string parent_id;   // empty when the parent is the root container (a client's folder)
  std::string account_id;  // the client
  std::string name;        // the name Finder must show
  bool is_folder = false;
  std::int64_t size = 0;            // bytes
  std::string content_version;      // names the version of the item's bytes; may be empty
  std::string metadata_version;     // names the version of its other fields
  bool read_only = false;
  std::string modified_at;  // RFC 3339 UTC with milliseconds and "Z"; empty when unknown
  // The name exactly as the service stores it: letter case, Unicode form and every character
  // kept, never numbered apart from a sibling's. For a host whose folders can hold it.
  std::string service_name;

  friend bool operator==(const FileItemResult&, const FileItemResult&) = default;
};

// A document's preview image. Ready holds the image bytes (never written to disk); Rendering:
// the service is still making it, ask again later; Unavailable: there is none, keep showing
// the plain file row.
struct ThumbnailReady {
  std::vector<std::uint8_t> bytes;

  friend bool operator==(const ThumbnailReady&, const ThumbnailReady&) = default;
};
struct ThumbnailRendering {
  friend bool operator==(const ThumbnailRendering&, const ThumbnailRendering&) = default;
};
struct ThumbnailUnavailable {
  friend bool operator==(const ThumbnailUnavailable&, const ThumbnailUnavailable&) = default;
};
using ThumbnailResult = std::variant<ThumbnailReady, ThumbnailRendering, ThumbnailUnavailable>;

// A signer of a signature request: `kind` "contact" with its `contact_id`, or "firm".
struct SignerInputRecord {
  std::string kind;
  std::optional<std::string> contact_id;
};
// A field placed on the document: its signer's position in the signers list, its type
// ("signature", "initials", "date_signed" or "text"), its page, and its position and size in
// percent of the page.
struct FieldInputRecord {
  std::int32_t signer_index = 0;
  std::string field_type;
  std::int32_t page = 0;
  double x_pct = 0;
  double y_pct = 0;
  double w_pct = 0;
  double h_pct = 0;
};
struct ReminderInput {
  bool enabled = false;
  std::int32_t interval_days = 0;
  std::int32_t max_count = 0;
};

// Whether a staff member is signed in, and who.
struct AuthStateResult {
  bool signed_in = false;
  std::optional<std::string> staff_name;
  std::optional<std::string> email;

  friend bool operator==(const AuthStateResult&, const AuthStateResult&) = default;
};

// Whether this Mac is a registered device.
struct DeviceInfoResult {
  std::optional<std::string> device_id;
  bool enrolled = false;
  // Why the last registration failed, in the service's words when it gave any; none when
  // registered and before any attempt.
  std::optional<std::string> reason;

  friend bool operator==(const DeviceInfoResult&, const DeviceInfoResult&) = default;
};

// What became of the registration that follows a sign-in.
struct EnrolmentRegistered {
  friend bool operator==(const EnrolmentRegistered&, const EnrolmentRegistered&) = default;
};
// The service said no; retrying will not help.
struct EnrolmentRefused {
  std::uint16_t status = 0;
  std::optional<std::string> code;  // the service's structured code, when it sent one
  std::string message;              // its own words

  friend bool operator==(const EnrolmentRefused&, const EnrolmentRefused&) = default;
};
// No answer (the network, a 5xx): the core tries again by itself; retry_enroll tries now.
struct EnrolmentFailed {
  std::string message;

  friend bool operator==(const EnrolmentFailed&, const EnrolmentFailed&) = default;
};
using EnrolmentOutcome = std::variant<EnrolmentRegistered, EnrolmentRefused, EnrolmentFailed>;

struct SignInResult {
  bool ok = false;
  std::optional<std::string> staff_name;
  std::optional<std::string> email;
  EnrolmentOutcome enrolment;

  friend bool operator==(const SignInResult&, const SignInResult&) = default;
};

struct StaffMemberResult {
  std::string id;
  std::string display_name;

  friend bool operator==(const StaffMemberResult&, const StaffMemberResult&) = default;
};

// One client account of the firm; `name` may be empty.
struct AccountResult {
  std::string id;
  std::string name;

  friend bool operator==(const AccountResult&, const AccountResult&) = default;
};

// The options of one row of the upload panel. An empty text, an empty list or false leaves
// the option unset, so the service's default applies.
struct UploadSettingsInput {
  std::optional<std::string> description;
  bool request_approval = false;
  std::optional<std::string> lock_to_invoice_id;
  std::vector<std::string> link_job_ids;
  bool notify_client = false;
  // The staff member kept the name the identification suggested.
  bool ai_name_accepted = false;

  friend bool operator==(const UploadSettingsInput&, const UploadSettingsInput&) = default;
};

// How an upload ended. A rejected or expired upload is still an answer, not an error.
struct UploadResult {
  std::optional<std::string> document_id;  // present when the upload became a document
  // "promoted", "rejected_type", "rejected_size", "rejected_infected", "rejected_conflict"
  // or "expired".
  std::string scan_status;

  friend bool operator==(const UploadResult&, const UploadResult&) = default;
};

// One folder of a client account, for the upload panel's folder picker.
struct FolderNodeResult {
  std::string id;
  std::optional<std::string> parent_id;  // none at the account's top level
  std::string name;
  bool is_default_client_upload = false;
  bool sealed = false;  // refuses uploads: shown disabled or hidden

  friend bool operator==(const FolderNodeResult&, const FolderNodeResult&) = default;
};

// What a pull of the Drive's change feed reached, or what changed since an enumerator's anchor:
// the feed anchor and the server ids changed and deleted (an id may repeat).
struct SyncOutcomeResult {
  std::int64_t anchor = 0;
  std::vector<std::string> changed;
  std::vector<std::string> deleted;

  friend bool operator==(const SyncOutcomeResult&, const SyncOutcomeResult&) = default;
};

// How far the Drive's first load has got, in clients; only counts, never names.
struct DriveSeedProgress {
  bool pending = false;     // a load is due or under way
  std::uint64_t done = 0;   // clients loaded in this load; equals total when nothing is pending
  std::uint64_t total = 0;  // clients the Drive holds

  friend bool operator==(const DriveSeedProgress&, const DriveSeedProgress&) = default;
};

// What the handshake learnt: whether the service requires a newer app.
struct HandshakeResult {
  bool upgrade_required = false;

  friend bool operator==(const HandshakeResult&, const HandshakeResult&) = default;
};

// The disk-encryption posture the host reads from the system; the core only reports it.
enum class DiskPostureFfi { On, Off, Unknown, Attested };

// One of the firm's billable services, for the timer's picker. The rate is none when the
// staff member may not see rates.
struct ServiceOptionResult {
  std::string id;
  std::string name;
  std::string rate_type;  // empty when the service gives none
  std::optional<std::int64_t> rate_cents;

  friend bool operator==(const ServiceOptionResult&, const ServiceOptionResult&) = default;
};

// An invoice of a client with a balance due, for locking an upload to it.
struct InvoiceOptionResult {
  std::string id;
  std::optional<std::int64_t> number;
  std::int64_t balance_due_cents = 0;  // above 0
  bool overdue = false;

  friend bool operator==(const InvoiceOptionResult&, const InvoiceOptionResult&) = default;
};

// A contact of a client who may be asked to sign: `signatory_enabled` when one of the
// contact's e-mail addresses may sign. Listed in the service's order; `signer_priority` is
// for the host to sort by.
struct SignerCandidateResult {
  std::string contact_id;
  std::string display_name;  // may be empty
  bool signatory_enabled = false;
  std::int64_t signer_priority = 0;

  friend bool operator==(const SignerCandidateResult&, const SignerCandidateResult&) = default;
};

// A job of a client, for linking an upload or a time entry to it.
struct JobOptionResult {
  std::string id;
  std::string name;        // "Job" when the job has none
  std::string stage_name;  // may be empty

  friend bool operator==(const JobOptionResult&, const JobOptionResult&) = default;
};

}  // namespace tq
