// The strict reader, its lenient variant and every reply record of the firm's service, fed the
// same text. Properties: nothing read is deeper than the limit, what reads writes back to the
// same value, and leniency only ever accepts more, never reads a strict text differently.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.hpp"
#include "json_depth.hpp"
#include "tq/api/assistant/assistant_wire.hpp"
#include "tq/api/auth/discovery_json.hpp"
#include "tq/api/auth/identity_file_json.hpp"
#include "tq/api/auth/token_response_json.hpp"
#include "tq/api/desktop_records_json.hpp"
#include "tq/api/documents/duplicate_result_json.hpp"
#include "tq/api/documents/identify_response_json.hpp"
#include "tq/api/documents/mutation_id_json.hpp"
#include "tq/api/documents/upload_create_response_json.hpp"
#include "tq/api/documents/upload_status_json.hpp"
#include "tq/api/drive_records_json.hpp"
#include "tq/api/folders/folder_mutation_json.hpp"
#include "tq/api/folders/folder_node_json.hpp"
#include "tq/api/messages/chat_records_json.hpp"
#include "tq/api/messages/sms_records_json.hpp"
#include "tq/api/messages/unread_threads_json.hpp"
#include "tq/api/panel/panel_lookups_json.hpp"
#include "tq/api/realtime/ticket_response_json.hpp"
#include "tq/api/row_object.hpp"
#include "tq/api/timer/time_entry_json.hpp"
#include "tq/api/timer/timer_access_json.hpp"
#include "tq/base/json_reader.hpp"
#include "tq/base/json_record.hpp"
#include "tq/base/json_writer.hpp"

namespace {

using tq::fuzz::depth_of;
using tq::fuzz::require;
using namespace tq::api;

// The comma fold reads the value as each record in turn, left to right, and drops the results. A
// record that refuses the value is fine; only a crash, a sanitizer report or an escaping exception
// counts as a finding.
template <class... Records>
void read_as_each(const nlohmann::json& value) {
  (static_cast<void>(tq::base::read_json<Records>(value)), ...);
}

// Each record gets the same value whatever its shape, so the readers mostly meet missing fields
// and wrong types. The split into three calls has no effect on the result; a new record can join
// any of them.
void read_as_every_reply(const nlohmann::json& value) {
  read_as_each<TokenResponse, OAuthError, IdClaims, Endpoints, DiscoveryHint, StoredIdentity, FolderNode, FolderTree,
               FolderMutation, Capabilities, EnrollResponse, Policy, HubHandoff, HeartbeatResponse, TicketResponse,
               RowObject, AssistantCitationItem, WireProposedAction, AskResponse, ActResponse, RecordedTurn,
               ConversationSummary, ConversationList, StoredTurn, Conversation>(value);
  read_as_each<Named, SmsThread, SmsMessage, SmsThreadPage, SmsThreadDetail, UnreadThreads, ChatAttachment, ChatReactor,
               ChatReaction, WireMessage, WireThread, WireReactions, TimerAccess, AccountName, TimeEntry, CurrentTimer,
               ActiveTimers, panel::ServiceOption, panel::ServiceOptions, panel::InvoiceOption, panel::AccountInvoices,
               panel::ProfileContactEmail, panel::ProfileContact, panel::Profile, panel::ListRows>(value);
  read_as_each<DriveSnapshot, ChangeEntry, ChangesPage, SnapshotPage, DriveRoot, RootsPage, UploadCreateResponse,
               IdentifyCandidate, IdentifyResult, IdentifyResponse, UploadStatus, MutationId, RenameOut,
               DuplicateResult>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The entries are fixed, so the input chooses the text but never where leniency applies.
  const tq::base::JsonLeniency leniency{{"", "[]", "a", "a.b", "quarantine.fields"}};
  const auto strict = tq::base::parse_json(text);
  const auto lenient = tq::base::parse_json(text, leniency);
  // Takes the raw text rather than a parsed value, so it stands before the early return and also
  // meets text that is not JSON.
  static_cast<void>(tq::base::decode_json<UploadCreateResponse>(text));
  // Checked before the strict result is looked at, because a text the strict reader turns down may
  // still be read leniently and must keep to the limit as well.
  if (lenient) require(depth_of(*lenient) <= tq::base::kMaxJsonDepth, "a lenient read stays within the depth limit");
  if (!strict) return 0;
  require(depth_of(*strict) <= tq::base::kMaxJsonDepth, "a strict read stays within the depth limit");
  // Fails both when the lenient read gives nothing and when it gives another value; the first half
  // also guards the dereference.
  require(lenient && *lenient == *strict, "leniency reads a strict text the same");
  const auto written = tq::base::parse_json(tq::base::to_compact_json(*strict));
  // Compares values, not texts, so spacing may be lost on the way: "[1, 2]" may come back as
  // "[1,2]" and still pass.
  require(written && *written == *strict, "what reads writes back to the same value");
  read_as_every_reply(*strict);
  return 0;
}
