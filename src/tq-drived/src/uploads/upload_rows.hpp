#pragma once

// The in-flight upload sessions the core records under their durable upload keys. None of
// these operations fails: a store that cannot be read or written must never stop an upload,
// it only costs the chance to resume it.

#include <cstdint>
#include <optional>
#include <string_view>

#include "tq/api/documents/quarantine_body.hpp"
#include "tq/api/documents/upload_status.hpp"
#include "tq/syncstate/records.hpp"

namespace tq::drived {

class StateStore;

class UploadRows {
 public:
  explicit UploadRows(StateStore& store) : store_(store) {}

  // The session recorded under `key`; none also when the store cannot be read.
  std::optional<syncstate::UploadSessionRow> remembered(std::string_view key);
  // Records an in-flight session; a store failure is logged, never answered.
  void remember(std::string_view key, std::string_view upload_id, const api::Uploaded& uploaded,
                std::uint64_t declared_size);
  // A promotion with a document id marks the row promoted; any other terminal status forgets it.
  void settle(std::string_view key, const api::UploadStatus& status);
  void forget(std::string_view key);
  // Forgets every session whose key begins with `prefix`.
  void forget_under(std::string_view prefix);

 private:
  StateStore& store_;
};

}  // namespace tq::drived
