#pragma once

// Who is who on the firm's side of a conversation: the signed-in staffer ("/me") and the
// firm's staff ("/staff"), whose ids name the staff authors of chat messages. It holds nothing
// but the core's Transport.

#include <expected>
#include <string>
#include <vector>

#include "tq/api/api_error.hpp"
#include "tq/api/transport.hpp"
#include "tq/base/asio.hpp"

namespace tq::api {

struct StaffMember {
  std::string id{};
  std::string display_name{};

  friend bool operator==(const StaffMember&, const StaffMember&) = default;
};

class StaffClient {
 public:
  explicit StaffClient(Transport transport) : transport_(std::move(transport)) {}

  // GET "/me", up to five attempts. "id" is required; a missing or null "displayName" gives
  // an empty name.
  Task<std::expected<StaffMember, ApiError>> me() const;
  // GET "/staff", up to five attempts: the members in the service's order. One member without
  // both "id" and "displayName" fails the whole list.
  Task<std::expected<std::vector<StaffMember>, ApiError>> directory() const;

 private:
  Transport transport_;
};

}  // namespace tq::api
