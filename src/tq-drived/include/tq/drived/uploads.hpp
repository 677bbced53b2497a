#pragma once

// Uploads of local files into client accounts: a row of the upload panel (resumable under the
// row's key), a file into a client's upload folder and a printed document into the client's
// print folder. Every service call passes the guard.

#include <expected>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tq/api/api_error.hpp"
#include "tq/api/documents/quarantine_body.hpp"
#include "tq/api/documents/upload_create.hpp"
#include "tq/api/documents/upload_status.hpp"
#include "tq/base/asio.hpp"
#include "tq/drived/upload_target.hpp"

namespace tq::drived {

struct CoreParts;
class GuardGateway;
class UploadRows;
class UploadTurn;
class UploadTurns;

// One row of the upload panel.
struct PanelUpload {
  std::string folder_id;
  std::filesystem::path source;
  // The display name; the source's last component when none is given.
  std::optional<std::string> file_name;
  std::optional<api::UploadSettings> settings;
  // The same across retries of the row: a retry resumes the row's own session.
  std::string operation_id;
  std::optional<std::string> expected_account_id;
  bool printed = false;
};

class Uploads {
 public:
  Uploads(CoreParts& parts, GuardGateway& gateway);
  ~Uploads();
  Uploads(const Uploads&) = delete;
  Uploads& operator=(const Uploads&) = delete;

  // Once answered, the row's recorded session is forgotten: a later call for the row is a new
  // upload, not a retry of this one.
  Task<std::expected<api::UploadStatus, api::ApiError>> upload_document(PanelUpload row);
  // Into the account's upload folder.
  Task<std::expected<api::UploadStatus, api::ApiError>> upload_file(std::string account_id, std::filesystem::path source);
  // Into the folder the firm's printer convention names for the account.
  Task<std::expected<api::UploadStatus, api::ApiError>> upload_print(std::string account_id, std::filesystem::path source);

  // Waits until no other call holds the upload turn of `key` in this core, then holds it while
  // the turn lives. A caller that decides what to send from what an earlier upload under the
  // key made holds it from that look until it recorded what its own upload made, so that a
  // call offered again meanwhile sees what this one made. Declared in uploads/upload_turns.hpp.
  Task<UploadTurn> take_turn(std::string key);
  // Uploads `source` under the durable key of `turn`: adopts or resumes the session recorded
  // under the key when there is one, else opens a fresh session, posts the bytes, records the
  // session, completes it and polls the scan. ApiError::ScanPending when the scan outlasts the
  // poll budget; the recorded session stays then, and after any failure once the bytes went.
  // A call that waited for its turn while an upload under the key was in flight goes on as a
  // retry: it adopts the session that upload promoted, and so answers the same document, or
  // tries on its own when that upload promoted nothing.
  Task<std::expected<SettledUpload, api::ApiError>> upload_resumable(UploadTurn& turn, std::filesystem::path source,
                                                                     UploadTarget target);
  // The same under a turn of its own, for a caller with nothing else to do under the key.
  Task<std::expected<SettledUpload, api::ApiError>> upload_resumable(std::string key, std::filesystem::path source,
                                                                     UploadTarget target);
  // The upload under `key` ended and the document it made or changed is recorded: its session
  // goes, so that a later file under the same key is a new upload whose bytes are sent.
  void finished(std::string_view key);
  // The document is deleted on the service: no save of it will be offered again, so no session
  // of new contents for it is kept for resuming.
  void deleted(std::string_view document_id);

  // A document or version the last upload under a key of a creation or of new contents made in
  // this core, with the bytes it made it from and the content tag those bytes have as that
  // version. A creation or a save offered again after its answer was lost (its caller went away
  // while it was sent) finds it here, not as a second document or a lost version check.
  struct Made {
    std::string document_id;
    api::Uploaded bytes;
    std::optional<std::string> etag;
  };
  void made(std::string key, Made made);
  std::optional<Made> made_under(std::string_view key) const;
  // The document is being deleted here: no later creation is taken for it. What was made of
  // it, by key, for remade.
  std::vector<std::pair<std::string, Made>> unmade(std::string_view document_id);
  // Its deletion failed, so the document stands as made: an offer again is taken for it once
  // more, unless an upload under the key has made something since.
  void remade(std::vector<std::pair<std::string, Made>> records);

  // One call that uploads under a key, from before its upload until it records what it made.
  // Calls under one key share its session; once one of them finished it, the others were
  // overtaken: a call left over from an attempt nobody waits for any more then records nothing,
  // lest it bring back a document deleted since.
  class Attempt {
   public:
    Attempt(Uploads& uploads, std::string key);
    ~Attempt();
    Attempt(const Attempt&) = delete;
    Attempt& operator=(const Attempt&) = delete;
    bool overtaken() const;

   private:
    Uploads& uploads_;
    const std::string key_;
    std::uint64_t ends_at_start_ = 0;
  };

 private:
  // One upload into an account without a recorded session: into the folder the convention
  // path names ("printer" channel), or into the account's upload folder ("drive"); with
  // `refetch_folder`, the account's folders are looked up again first.
  Task<std::expected<api::UploadStatus, api::ApiError>> try_upload(std::string account_id, std::filesystem::path source,
                                                                   std::optional<std::string> convention_path,
                                                                   bool refetch_folder);
  // try_upload, once more after a 404 with the account's folders looked up again.
  Task<std::expected<api::UploadStatus, api::ApiError>> upload_resolved(std::string account_id,
                                                                        std::filesystem::path source,
                                                                        std::optional<std::string> convention_path);

  CoreParts& parts_;
  GuardGateway& gateway_;
  std::unique_ptr<UploadRows> rows_;
  std::unique_ptr<UploadTurns> turns_;
  // The keys with an Attempt running: how many, and how often their upload finished since
  // the first of them began.
  struct Attempts {
    unsigned running = 0;
    std::uint64_t ends = 0;
  };
  mutable std::mutex attempts_mutex_;
  std::map<std::string, Attempts, std::less<>> attempts_;  // guarded by attempts_mutex_
  mutable std::mutex made_mutex_;
  std::map<std::string, Made, std::less<>> made_;  // guarded by made_mutex_: by creation key
};

}  // namespace tq::drived
