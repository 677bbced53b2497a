#pragma once

// One upload at a time under each upload key within one core. Until an upload's bytes are
// through, its session is recorded nowhere another call under the key could find it, and once
// the document it promoted has a row the store lets the session go. So a call under a key whose
// upload is in flight waits for that upload to end, and is handed the session it promoted, to
// go on as a retry would rather than send the bytes again. Any thread may take or end a turn;
// a waiting call resumes on its own executor, and a cancelled wait ends with operation_aborted.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tq/base/asio.hpp"
#include "tq/base/sync.hpp"
#include "tq/syncstate/records.hpp"

namespace tq::drived {

class UploadTurns;

// The turn of one call under a key, held while alive.
class UploadTurn {
 public:
  UploadTurn(UploadTurn&& other) noexcept = default;
  UploadTurn& operator=(UploadTurn&&) = delete;
  ~UploadTurn();

  const std::string& key() const { return key_; }
  // The session promoted by the upload this call waited for; none when it promoted nothing,
  // or when nobody held the key before.
  const std::optional<syncstate::UploadSessionRow>& handed() const;
  // Hands the session this call's upload promoted to the calls waiting under the key.
  void hand_on(syncstate::UploadSessionRow session);

 private:
  friend UploadTurns;
  // What the calls under one key share.
  struct Shared {
    base::AsyncMutex turn;
    std::optional<syncstate::UploadSessionRow> promoted;  // read and written by the turn's holder
    unsigned calls = 0;                                   // guarded by UploadTurns::mutex_
  };
  UploadTurn(UploadTurns& turns, std::string key);

  UploadTurns* turns_;
  std::string key_;
  std::shared_ptr<Shared> state_;
  base::SemaphorePermit held_;
};

class UploadTurns {
 public:
  // Waits until no other call holds `key`, then holds it.
  Task<UploadTurn> take(std::string key);

 private:
  friend UploadTurn;
  std::shared_ptr<UploadTurn::Shared> join(const std::string& key);
  void leave(const std::string& key);

  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<UploadTurn::Shared>, std::less<>> keys_;  // guarded by mutex_
};

}  // namespace tq::drived
