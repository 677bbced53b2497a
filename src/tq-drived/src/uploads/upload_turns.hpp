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

class UploadTurns {
  struct Key;

 public:
  // The turn of one call under a key, held while alive.
  class Turn {
   public:
    Turn(Turn&& other) noexcept = default;
    Turn& operator=(Turn&&) = delete;
    ~Turn();

    // The session promoted by the upload this call waited for; none when it promoted nothing,
    // or when nobody held the key before.
    const std::optional<syncstate::UploadSessionRow>& handed() const;
    // Hands the session this call's upload promoted to the calls waiting under the key.
    void hand_on(syncstate::UploadSessionRow session);

   private:
    friend UploadTurns;
    Turn(UploadTurns& turns, std::string key);

    UploadTurns* turns_;
    std::string key_;
    std::shared_ptr<Key> state_;
    base::SemaphorePermit held_;
  };

  // Waits until no other call holds `key`, then holds it.
  Task<Turn> take(std::string key);

 private:
  struct Key {
    base::AsyncMutex turn;
    std::optional<syncstate::UploadSessionRow> promoted;  // read and written by the turn's holder
    unsigned calls = 0;                                   // guarded by UploadTurns::mutex_
  };

  std::shared_ptr<Key> join(const std::string& key);
  void leave(const std::string& key);

  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Key>, std::less<>> keys_;  // guarded by mutex_
};

}  // namespace tq::drived
