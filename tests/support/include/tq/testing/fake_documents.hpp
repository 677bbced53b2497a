#pragma once

// A model of the service's upload sessions and of its quarantine storage, installed on a
// FakeFirm:
//
//   POST {prefix}/documents/uploads                   opens a session ("up-1", "up-2", ...)
//   POST {prefix}/documents/{docId}/content-versions  opens a session for a new version
//   POST /quarantine/{uploadId}                       the presigned form post, read as it arrives
//   POST {prefix}/documents/uploads/{id}/complete     the bytes are there: the scan starts
//   GET  {prefix}/documents/uploads/{id}              the session's status
//
// `prefix` is the path of the Transport's base URL ("/v1" for "https://127.0.0.1:PORT/v1").
// A session starts in "awaiting_upload". Quarantine accepts a post (204) when its text parts
// are exactly the presigned fields, in ascending byte order of their names, followed by the
// part "file" and the closing boundary; it then keeps a QuarantineReceipt for the session.
// Anything else is answered 400 with a text that says what was wrong. Completing a session
// that holds a receipt starts its scan ("scanning"); without one the session stays
// "awaiting_upload". Each status read of a scanning session counts; once the set number of
// reads was answered "scanning", the session settles to the set ScanOutcome.
//
// Every member may be called from any thread, also from inside a hook. Hooks run on the
// server's threads, outside the fake's lock. The handlers stay valid after the FakeDocuments
// is gone (they keep the model alive); install at most one per FakeFirm, until its reset()
// removes them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tq/testing/fake_firm.hpp>

namespace tq::testing {

// One post that quarantine accepted.
struct QuarantineReceipt {
  std::string upload_id;
  std::vector<std::string> field_names;  // the text parts' names, in the order received
  std::string file_name;                 // the file part's filename, as sent
  std::string content_type;              // the file part's Content-Type
  std::uint64_t size = 0;                // the file part's bytes
  std::string sha256;                    // of those bytes, lower-case hex
  // The bytes themselves, once the fake keeps them (keep_file_bytes).
  std::optional<std::string> bytes{};
};

// How a session settles, or a state to put it in.
struct ScanOutcome {
  std::string status = "promoted";
  std::optional<std::string> failure_detail{};
  // Whether the reply carries documentId "doc-<n>" (for session "up-<n>"); when unset, only
  // "promoted" does.
  std::optional<bool> with_document_id{};
};

struct UploadSession {
  std::string upload_id;
  // The request that opened it.
  std::string request_body;  // as received
  std::optional<std::string> folder_id;
  std::optional<std::string> file_name;
  std::optional<std::uint64_t> declared_size;
  std::optional<std::string> channel;
  std::optional<std::string> settings;  // the "settings" object as compact JSON
  std::optional<std::string> expected_account_id;
  // Set for a content version: the document's path segment as sent (still percent-encoded),
  // and the If-Match header.
  std::optional<std::string> version_of;
  std::optional<std::string> if_match;

  // The state the service reports.
  std::string status = "awaiting_upload";
  std::optional<std::string> failure_detail;
  std::optional<std::string> document_id;
  std::optional<QuarantineReceipt> receipt;  // the last accepted post
  std::size_t status_reads = 0;              // GETs answered so far
  std::size_t completions = 0;               // completions received so far
  bool gone = false;                         // answered 410 from now on
};

class FakeDocuments {
 public:
  // Called as the file part's bytes arrive: the session's id and the count received so far
  // in this post (after each piece the server read). A post uses the hook set when it began.
  using FileBytesHook = std::function<void(std::string_view upload_id, std::uint64_t received_so_far)>;

  FakeDocuments(FakeFirm& firm, std::string api_prefix);
  FakeDocuments(const FakeDocuments&) = delete;
  FakeDocuments& operator=(const FakeDocuments&) = delete;
  ~FakeDocuments();

  // "https://127.0.0.1:PORT/quarantine/<upload_id>": where sessions send their bytes.
  std::string quarantine_url(std::string_view upload_id) const;

  // Presigned fields of sessions opened from now on, in reply order. By default "key",
  // "policy", "x-amz-signature" and "Content-Type" ("application/pdf"), deliberately not in
  // ascending order.
  void set_presigned_fields(std::vector<std::pair<std::string, std::string>> fields);
  // How sessions settle from now on (default: "promoted").
  void settle_as(ScanOutcome outcome);
  // How many status reads a scanning session answers "scanning" before it settles (default
  // 0: the first read after completion answers the outcome); none: it never settles.
  void scanning_reads(std::optional<std::size_t> reads);
  // When set, a completion that finds the bytes settles the session at once.
  void settle_on_complete(bool at_once);
  // Answers the next `posts` quarantine posts with `status` and `body`, after reading them
  // whole.
  void fail_quarantine(int status, std::size_t posts, std::string body = "quarantine refused the post");
  // Cuts the connection of the next `posts` quarantine posts once they arrived whole, before
  // any byte of a reply (Reply::hang_up).
  void hang_up_on_quarantine(std::size_t posts);
  void on_file_bytes(FileBytesHook hook);
  // Posts accepted from now on keep their file bytes in their receipt, in memory.
  void keep_file_bytes();

  // Seams for a model of the documents themselves (FakeDrive::serve_uploads_of). Each runs on
  // the server's threads outside the fake's lock; none is set at the start.
  //
  // Asked before a content-version session opens, with the document's path segment as sent
  // and the If-Match header: a reply refuses the request, none lets the session open. Asked
  // again before each completion or status read that may settle the session: a reply then
  // settles it "rejected_conflict" in place of "promoted", as the service settles a version
  // whose document someone else changed or trashed after the session opened.
  using VersionCheck =
      std::function<std::optional<Reply>(std::string_view document_segment, std::optional<std::string_view> if_match)>;
  void check_versions(VersionCheck check);
  // Told of every session that a completion or a status read settles "promoted", once, with
  // its state at that moment.
  using PromotedHook = std::function<void(const UploadSession& session)>;
  void on_promoted(PromotedHook hook);
  // Answers the POSTs under "{prefix}/documents/" that are no upload route (such as a
  // document's move); without one they are answered 404.
  void route_other_posts(FakeFirm::Handler handler);

  // Puts a session in the outcome's state at once.
  void set_state(std::string_view upload_id, ScanOutcome outcome);
  // Status reads answer 410 from now on.
  void mark_gone(std::string_view upload_id);
  // The folder is gone: sessions opened into it are answered 404.
  void delete_folder(std::string folder_id);
  // The session is forgotten: every request about it answers 404.
  void forget(std::string_view upload_id);

  // Copies, in order of creation.
  std::vector<UploadSession> sessions() const;
  std::optional<UploadSession> session(std::string_view upload_id) const;
  // Every accepted post, in arrival order.
  std::vector<QuarantineReceipt> receipts() const;

 private:
  struct Model;
  std::shared_ptr<Model> model_;
};

}  // namespace tq::testing
