#pragma once

// The exported core object. Each process builds exactly one and holds it through a shared
// handle; every running call holds its own reference, so the object outlives its calls.
// Synchronous methods run on the caller's thread; asynchronous ones return a future whose body
// runs on the core's runtime. A fault inside a body reaches the future as tq::UnexpectedError.

#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tq/assistant_records.hpp"
#include "tq/config.hpp"
#include "tq/conversation_records.hpp"
#include "tq/error.hpp"
#include "tq/event_listener.hpp"
#include "tq/export.hpp"
#include "tq/identify_records.hpp"
#include "tq/records.hpp"
#include "tq/timer_records.hpp"

namespace tq {

namespace drived {
class Core;
}

class TQ_EXPORT TqCore : public std::enable_shared_from_this<TqCore> {
 public:
  // Builds the process's core. Rejected with the refusal's text when the firm binding refuses
  // the configuration (nothing is created then); Failed when the data folder or the state
  // database cannot be set up.
  static Result<std::shared_ptr<TqCore>> create(TqConfig config);

  ~TqCore();
  TqCore(const TqCore&) = delete;
  TqCore& operator=(const TqCore&) = delete;

  // Always "0.7.8".
  std::string core_version() const;
  // Whether this process's core may register the device; only the desktop app sets it.
  void set_may_enrol(bool may);

  // The Drive as Finder sees it, from local state only (no service call), on the caller's
  // thread. The items directly inside a container under the names Finder shows: the empty id
  // gives the client folders by name, any other id that folder's children, folders first. An
  // id the projection does not hold gives an empty list; Failed when it cannot be read.
  Result<std::vector<FileItemResult>> enumerate_children(const std::string& container_id) const;
  // One item under the name its folder's enumeration gives it; none when it is not held.
  Result<std::optional<FileItemResult>> resolve_item(const std::string& item_id) const;
  // Whether the Drive never sends a file of this name to the service (Finder's own files,
  // lock files, temporary downloads); ASCII letter case is ignored.
  bool is_ignored_name(const std::string& name) const;

  // The session. auth_state and device_info cannot fail and run on the caller's thread;
  // auth_state reads the keychain.
  AuthStateResult auth_state() const;
  DeviceInfoResult device_info() const;
  // Signs in through the browser, then registers this Mac (or, in a core that may not
  // register, takes the id the app saved); a failed registration does not fail the sign-in.
  std::future<Result<SignInResult>> sign_in();
  // Registers this Mac now, whether or not this core may register by itself.
  std::future<Result<DeviceInfoResult>> enroll();
  // The host's Retry button: answers at once when the Mac is registered; otherwise registers
  // (when this core may) or takes the id the app saved. NotRegistered without words when
  // neither is possible.
  std::future<Result<DeviceInfoResult>> retry_enroll();
  // The signed-in staff member; `display_name` is empty when the service gives none.
  std::future<Result<StaffMemberResult>> me();
  // The firm's staff in the service's order: a chat message names its staff author by id.
  std::future<Result<std::vector<StaffMemberResult>>> staff_directory();
  // The firm's client accounts by name, in the service's order: up to `limit` (held within
  // 1..200) whose names match `query`, or the first ones when the query is blank.
  std::future<Result<std::vector<AccountResult>>> search_accounts(std::string query, std::uint32_t limit);
  // The first 20 client accounts by name: the list before anything is typed.
  std::future<Result<std::vector<AccountResult>>> recent_accounts();
  // A one-time link into the firm's web hub at `next_path` (such as "/assistant"). It acts as
  // a credential: open it at once, never keep or log it.
  std::future<Result<std::string>> hub_handoff_url(std::string next_path);
  // Tells the service the staff member is active; sent once, never repeated.
  std::future<Result<void>> session_activity();
  // Stops realtime delivery, then forgets the session. The Mac stays registered; Drive state
  // with unsent work is kept. Blocks the calling thread while a token refresh holds the
  // refresh lease; fails only when that lease cannot be taken.
  Result<void> sign_out();

  // Uploads. Each answers once the service's scan has decided, or fails with Failed "upload
  // {id} is still being scanned ..." when the scan outlasts the poll budget.
  //
  // One row of the upload panel into `folder_id`, named `file_name` or else after the path's
  // last component. `operation_id` stays the same across retries of the row: a retry resumes
  // the row's own session instead of uploading again.
  std::future<Result<UploadResult>> upload_document(std::string folder_id, std::string path,
                                                    std::optional<std::string> file_name,
                                                    std::optional<UploadSettingsInput> settings,
                                                    std::string operation_id,
                                                    std::optional<std::string> expected_account_id, bool printed);
  // Into the client's default upload folder. `via` is informational only.
  std::future<Result<UploadResult>> upload_file(std::string account_id, std::string path, std::string via);
  // A printed document, into the folder the firm's print convention names for the client.
  // `source_title` is informational only.
  std::future<Result<UploadResult>> upload_print(std::string account_id, std::string path, std::string source_title);

  // Folders. The client's folders in the service's order.
  std::future<Result<std::vector<FolderNodeResult>>> folder_tree(std::string account_id);
  // The folder printed documents of the client go to, created when missing.
  std::future<Result<std::string>> printer_folder(std::string account_id);
  // Creates a folder at the client's top level (no parent) or inside `parent_id`; when one of
  // that name already exists there, answers its id instead.
  std::future<Result<std::string>> create_folder(std::string account_id, std::optional<std::string> parent_id,
                                                 std::string name);

  // The Drive's change feed. Pulls it into the projection (loading every client first when
  // the Drive has never been loaded) and answers what the pull moved. Waits for a pull of this
  // process, and up to 90 seconds for one of another process on the same data folder.
  std::future<Result<SyncOutcomeResult>> sync_down();
  // Pulls, then answers every item changed or deleted since `anchor`, which one enumerator
  // holds: AnchorExpired when the anchor is too old to answer (enumerate afresh). A failed pull
  // is answered from local state unless the device was revoked or the Drive is still loading.
  std::future<Result<SyncOutcomeResult>> changes_since(std::int64_t anchor);
  // The anchor an enumerator starts from; 0 before the first load. Never waits for a pull.
  std::int64_t current_sync_anchor() const;
  // Stops a running pull at its next step and refuses every later one, for good: for a core
  // about to be dropped before its Drive state is purged.
  void cancel_sync();
  // How far the Drive's first load has got; no request is made.
  Result<DriveSeedProgress> drive_seed_progress() const;

  // Finder's edits, sent to the service at once (never queued) and recorded in the Drive as
  // soon as it confirms them; each answers the item under the name Finder shows. Refusals the
  // staff member must act on are Rejected with a sentence; a burst of deletes or moves past the
  // mass-operation breaker is Failed "http 429: ..." for a minute; a new file or new contents
  // answer once the service's scan has decided.
  std::future<Result<FileItemResult>> drive_rename(std::string item_id, std::string new_name);
  std::future<Result<FileItemResult>> drive_move(std::string item_id, std::string new_parent_id);
  // Trash a file or folder (restorable from the staff hub).
  std::future<Result<void>> drive_delete(std::string item_id);
  std::future<Result<FileItemResult>> drive_create_folder(std::string parent_id, std::string name);
  // Uploads a new file into a folder: `name` as Finder declared it, the bytes from `src_path`.
  // A repeated call for the same folder and name resumes the first call's upload.
  std::future<Result<FileItemResult>> drive_create_file(std::string parent_id, std::string name,
                                                        std::string src_path);
  // Replaces a document's bytes, checked on the service against the version the edit started
  // from: `base_content_version` (Finder's base version), else the version the Drive holds
  // now. Conflict when someone else changed the document first.
  std::future<Result<FileItemResult>> drive_replace_contents(std::string item_id, std::string src_path,
                                                             std::optional<std::string> base_content_version);

  // Downloads a document into a new file of the core's fetch cache, verified against the
  // digest the Drive holds while it arrives, and answers its path; the caller takes the file
  // over. Rejected for an id that cannot name a file of the cache.
  std::future<Result<std::string>> fetch_contents(std::string item_id);
  // Saves a document (a chat attachment) at `destination`, its folder created when missing,
  // and answers the path saved to. The file appears whole or not at all: a failed download
  // leaves a file already there untouched. Rejected for an id that is not a UUID.
  std::future<Result<std::string>> download_document(std::string document_id, std::string destination);
  // A document's small preview image, in memory; Unavailable for an id that is not a UUID.
  std::future<Result<ThumbnailResult>> document_thumbnail(std::string document_id);

  // Creates a prepared signature request for the document, signed in the client portal, and
  // sends it when `send`; answers its id. Rejected before any request for a signer the
  // service would not take. A failed send is Rejected saying the request was kept as a draft
  // (a revoked device, a lost sign-in or an unregistered device apart).
  std::future<Result<std::string>> request_signature(std::string document_id, std::vector<SignerInputRecord> signers,
                                                     std::vector<FieldInputRecord> fields,
                                                     std::optional<std::string> message, ReminderInput reminders,
                                                     bool send);

  // The upload panel's pickers, asked afresh each time and answered in the service's order.
  // An unknown client is Rejected ("http 404: ..."); a reply the core cannot read is Failed.
  //
  // The firm's billable services.
  std::future<Result<std::vector<ServiceOptionResult>>> service_options();
  // The client's invoices with a balance due.
  std::future<Result<std::vector<InvoiceOptionResult>>> unpaid_invoices(std::string account_id);
  // The client's contacts, each saying whether it may sign.
  std::future<Result<std::vector<SignerCandidateResult>>> signer_candidates(std::string account_id);
  // The client's jobs, at most 50.
  std::future<Result<std::vector<JobOptionResult>>> account_jobs(std::string account_id);

  // Before a row of the upload panel is filed. The clients each file could belong to, with a
  // suggested name, as the service answers them: in its order, not matched to the keys sent.
  // Sent once and never repeated, not even after a 5xx reply or a lost connection; the text
  // of the files is never logged.
  std::future<Result<std::vector<IdentifyResult>>> identify_documents(std::vector<IdentifyFileInput> files);
  // Whether the client already holds a document whose bytes have the SHA-256 `sha256_hex`
  // (lower-case hex), and where.
  std::future<Result<DuplicateResult>> duplicate_document(std::string account_id, std::string sha256_hex);

  // Documents fetched on this Mac more than `days` days ago and not since, oldest first.
  std::vector<std::string> eviction_candidates(std::uint32_t days);
  // The host evicted the document: it is no longer offered for eviction.
  void mark_evicted(std::string item_id);

  // One heartbeat: whether the service requires an upgrade. Answers false without a request
  // while this Mac is not registered.
  std::future<Result<HandshakeResult>> handshake();
  // Whether this Mac has gone without the service for longer than the offline lease.
  bool offline_lease_expired() const;
  // When the lease has run out: stops realtime delivery, signs out without the service and
  // removes the Drive state (keeping unsent work), caches, attachments and log files; the
  // device stays registered. Blocks like sign_out.
  void offline_wipe();
  // Reported in the heartbeat; kept only in memory.
  void set_disk_posture(DiskPostureFfi posture);

  // Chat. Nothing is kept between calls. A request the service refuses reaches the host as
  // Rejected with a sentence to show ("This conversation is no longer available." when the
  // thread is gone); an id that is empty, "." or ".." is Rejected before anything is sent.
  //
  // One page of the inbox in `view` (`me_id` names the staff member for Mine), optionally
  // narrowed by `search` and continued from `cursor`; `limit` is held within 1..200.
  std::future<Result<ChatPageResult>> chat_list(ChatViewInput view, std::optional<std::string> me_id,
                                                std::optional<std::string> search, std::optional<std::string> cursor,
                                                std::uint32_t limit);
  // A thread with its newest messages, or with the page older than `before`.
  std::future<Result<ChatThreadResult>> chat_thread(std::string id, std::optional<std::string> before);
  // A new thread with a client account and its first message; sent once, never repeated.
  std::future<Result<ChatThreadResult>> chat_create(std::string account_id, std::string subject, std::string text);
  // Posts a message, or an internal note, into a thread. `client_request_id` stays the same
  // across the app's own retries, so that the service keeps one message.
  std::future<Result<ChatMessageResult>> chat_send(std::string thread_id, std::string text, bool is_internal,
                                                   std::string client_request_id);
  // Closes (`done`) or reopens a thread.
  std::future<Result<void>> chat_set_done(std::string thread_id, bool done);
  std::future<Result<void>> chat_mark_read(std::string thread_id);
  // The staff member's own reaction on a message; both answer the message's reactions after
  // the change ("This message is no longer available." when it is gone).
  std::future<Result<std::vector<ChatReactionResult>>> chat_reaction_add(std::string message_id, std::string emoji);
  std::future<Result<std::vector<ChatReactionResult>>> chat_reaction_remove(std::string message_id,
                                                                            std::string emoji);
  // The staff member's unread count in each thread the service lists, for the first 200 ids;
  // no ids answer an empty map without asking the service.
  std::future<Result<std::map<std::string, std::int64_t>>> chat_unread(std::vector<std::string> thread_ids);
  // How many conversations wait on the firm: the Chats badge.
  std::future<Result<std::int64_t>> chat_unread_count();

  // SMS texts. Opening a conversation marks it read on the service.
  std::future<Result<SmsThreadPageResult>> sms_threads(SmsFilterInput filter, std::optional<std::string> cursor,
                                                       std::uint32_t limit);
  std::future<Result<SmsThreadDetailResult>> sms_thread(std::string id);
  // Queues a text, trimmed; sent once: whether to send again after a failure is the app's call.
  std::future<Result<SmsMessageResult>> sms_send(std::string thread_id, std::string body);
  // The conversations holding an unread text: the Texts badge.
  std::future<Result<std::int64_t>> sms_unread_count();

  // How many notifications are unread, and the newest of them; the host asks on "notify.badge".
  std::future<Result<UnreadNotificationsResult>> unread_notifications();

  // Timers. The service keeps every timer and pauses a running one when another starts; the
  // core keeps nothing. Starts and commands are sent once, never repeated: after a failure the
  // host decides whether to send again.
  //
  // The staff member's current timer, and the commands on it: each looks the timer up first
  // and fails with Failed "transport: no running timer to act on" when there is none.
  std::future<Result<TimerResult>> timer_state();
  // A bare timer. `job_id` is not sent: link jobs with timer_set_job_links, so that a failed
  // link never reads as a failed start.
  std::future<Result<TimerResult>> timer_start(std::optional<std::string> job_id);
  std::future<Result<TimerResult>> timer_pause();
  std::future<Result<TimerResult>> timer_resume();
  std::future<Result<TimerResult>> timer_stop();
  // A timer booked to what is given; a blank description is left out, others are trimmed.
  std::future<Result<TimerEntryResult>> timer_start_with(std::optional<std::string> account_id,
                                                         std::optional<std::string> service_id,
                                                         std::optional<std::string> description,
                                                         std::optional<std::string> category,
                                                         std::optional<bool> billable);
  // The commands on one open timer of the host's list, by its entry id; no lookup.
  std::future<Result<TimerEntryResult>> timer_pause_id(std::string id);
  std::future<Result<TimerEntryResult>> timer_resume_id(std::string id);
  std::future<Result<TimerEntryResult>> timer_stop_id(std::string id);
  // Every open timer, running ones first, otherwise in the service's order.
  std::future<Result<std::vector<TimerEntryResult>>> active_timers();
  // Whether a timer may start or resume from this Mac.
  std::future<Result<TimerAccessResult>> timer_access();
  // The client's name for a timer card; none when it has no usable name.
  std::future<Result<std::optional<std::string>>> account_name(std::string account_id);
  // Time logged without a timer; sent once.
  std::future<Result<TimerEntryResult>> time_entry_create_manual(ManualEntryInput entry);
  // The finish form's changes to an open entry; Rejected "Nothing to change." without a
  // request when the patch changes nothing.
  std::future<Result<TimerEntryResult>> timer_update_entry(std::string id, TimeEntryPatchInput patch);
  // Links the entry to these jobs, in the order given, after a start, a manual entry or the
  // finish form; a failure leaves the entry as it was.
  std::future<Result<void>> timer_set_job_links(std::string id, std::vector<std::string> job_ids);

  // The assistant. The host keeps the conversation on screen and passes its earlier turns
  // back with each question; a question and an action are sent once.
  //
  // `conversation_id` names the saved conversation the question continues; one that is not a
  // UUID is left out, as if absent.
  std::future<Result<AssistantAnswerResult>> assistant_ask(std::string question,
                                                           std::vector<AssistantHistoryTurnInput> history,
                                                           std::optional<std::string> conversation_id);
  // Carries out a confirmed action: `args_json` and `run_id` as the answer gave them, `via`
  // "assistant-chat" or "assistant-voice". Answers the service's message. Failed "transport:
  // bad action args", without a request, when `args_json` is not a JSON object.
  std::future<Result<std::string>> assistant_act(std::string verb, std::string args_json, std::string run_id,
                                                 std::string via);
  // Saves a shown answer as one turn, the question clipped to 4000 and the answer to 200000
  // characters; answers the conversation's id (a new conversation's when none was given).
  // Sent once.
  std::future<Result<std::string>> assistant_record_turn(std::optional<std::string> conversation_id,
                                                         std::string question, std::string answer,
                                                         std::string run_id);
  // The staff member's saved conversations, most recent first; `limit` is held within 1..100.
  std::future<Result<std::vector<AssistantConversationSummaryResult>>> assistant_conversations(std::uint32_t limit);
  // A saved conversation with its turns. Failed "transport: bad conversation id", without a
  // request, when `id` is not a UUID.
  std::future<Result<AssistantConversationResult>> assistant_conversation(std::string id);

  // Realtime events. The listener receives each event as one JSON string, on a thread of the
  // core's own, one at a time and in order. Replacing it reaches a running supervisor only
  // after the next stop and start.
  void set_event_listener(std::shared_ptr<EventListener> listener);
  // Starts the realtime supervisor unless one runs; completes without waiting for a
  // connection, and without error (a listener missing only means nothing starts).
  std::future<Result<void>> start_events();
  // Stops a running realtime supervisor; it stays stopped until the next start.
  void stop_events();

 private:
  explicit TqCore(std::shared_ptr<drived::Core> core);

  std::shared_ptr<drived::Core> core_;
};

// The sentence a sign-in fails with when the firm's sign-in address has moved.
TQ_EXPORT std::string issuer_moved_message();

}  // namespace tq
