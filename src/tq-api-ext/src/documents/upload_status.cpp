/*
 * Tells whether an upload's status is a final one, by exact, case-sensitive match; a status not
 * listed counts as still in progress.
 */
#include "tq/api/documents/upload_status.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace tq::api {

bool UploadStatus::is_terminal() const {
  static constexpr std::array<std::string_view, 6> kTerminal = {
      "expired", "promoted", "rejected_type", "rejected_size", "rejected_infected", "rejected_conflict"};
  return std::find(kTerminal.begin(), kTerminal.end(), status) != kTerminal.end();
}

}  // namespace tq::api
