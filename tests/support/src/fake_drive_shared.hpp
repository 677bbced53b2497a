#pragma once

// What a FakeDrive's handlers share with it: the model and the settings of its replies.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <tq/testing/fake_documents.hpp>
#include <tq/testing/fake_drive.hpp>

#include "drive_model.hpp"

namespace tq::testing {

inline constexpr std::size_t kDefaultPageSize = 100;

struct FakeDrive::Shared {
  explicit Shared(std::string api_prefix) : prefix(std::move(api_prefix)) {}

  Reply changes(const RecordedRequest& request);
  Reply snapshot(const RecordedRequest& request);
  Reply roots(const RecordedRequest& request);

  // The edits of the documents and folders paths (drive_edits.cpp). Each answers what the
  // service would, and records an accepted edit in the feed like the hooks do.
  Reply rename(const RecordedRequest& request, bool folder);
  Reply move(const RecordedRequest& request, bool folder);
  Reply remove(const RecordedRequest& request, bool folder);
  Reply create_folder(const RecordedRequest& request);
  Reply list_folders(const RecordedRequest& request);
  Reply content(const RecordedRequest& request);
  Reply heartbeat(const RecordedRequest& request);
  // Routes a POST under "{prefix}/documents/" that is not a folder's: a document's move.
  Reply document_post(const RecordedRequest& request);
  // The uploads of an attached FakeDocuments.
  std::optional<Reply> check_version(std::string_view document_id, std::optional<std::string_view> if_match);
  void promoted(const UploadSession& session);
  // Under `mutex`: whether the document's revision is the one `if_match` names.
  bool at_revision(std::string_view document_id, std::optional<std::string_view> if_match) const;
  // Under `mutex`: the session's uploaded bytes are what the document's downloads answer.
  void keep_uploaded(const std::string& document_id, const UploadSession& session);

  const std::string prefix;
  std::mutex mutex;
  DriveModel model;                               // guarded by mutex
  std::size_t feed_page_size = kDefaultPageSize;  // guarded by mutex
  std::size_t snapshot_page_size = kDefaultPageSize;  // guarded by mutex
  std::map<std::string, int, std::less<>> snapshot_failures;  // guarded by mutex: status by client
  std::map<std::string, std::string, std::less<>> contents;  // guarded by mutex: bytes by document
  std::map<std::string, std::size_t, std::less<>> zero_contents;  // guarded by mutex: sizes by document
  std::size_t folders_made = 0;                              // guarded by mutex
  Reply heartbeat_reply = Reply::json(200, "{}");            // guarded by mutex
  // Feed answers held: each request taken while holding waits until the count of those
  // released reaches its own.
  bool holding_feed = false;       // guarded by mutex
  std::uint64_t feed_taken = 0;    // guarded by mutex: requests taken while holding
  std::uint64_t feed_released = 0;  // guarded by mutex
  std::condition_variable feed_let_go;
};

}  // namespace tq::testing
