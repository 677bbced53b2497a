/*
 * Fetches the current staff member and the staff directory with one GET each. The public methods
 * are plain functions that hand a copy of the transport to a free coroutine, so the returned task
 * does not point back into the client object. Each reply is decoded into a private record first,
 * and an error from the transport is moved on to the caller unchanged.
 */
#include "tq/api/messages/staff_client.hpp"

#include <optional>
#include <type_traits>

#include "tq/base/json_record.hpp"

namespace tq::api {

// Found by the reader through argument-dependent lookup, so in StaffMember's own namespace.
static auto json_fields(std::type_identity<StaffMember>) {
  using R = StaffMember;
  return base::JsonFields<R>().required("id", &R::id).required("displayName", &R::display_name);
}

namespace {

namespace http = base::http;

struct Me {
  std::string id;
  // Optional here, while a directory row requires displayName, so a profile without a name can
  // still be read.
  std::optional<std::string> display_name;
};

auto json_fields(std::type_identity<Me>) {
  return base::JsonFields<Me>().required("id", &Me::id).optional("displayName", &Me::display_name);
}

struct StaffList {
  std::vector<StaffMember> staff;
};

auto json_fields(std::type_identity<StaffList>) {
  return base::JsonFields<StaffList>().required("staff", &StaffList::staff);
}

Task<std::expected<StaffMember, ApiError>> read_me(Transport transport) {
  const Transport::RequestFactory request = [transport] { return transport.request(http::Method::get, "/me"); };
  auto me = co_await transport.send_json<Me>(request);
  if (!me) co_return std::unexpected(std::move(me.error()));
  // An absent name becomes an empty string, since StaffMember has no way to say that a name is
  // missing.
  co_return StaffMember{std::move(me->id), std::move(me->display_name).value_or("")};
}

Task<std::expected<std::vector<StaffMember>, ApiError>> read_staff(Transport transport) {
  const Transport::RequestFactory request = [transport] { return transport.request(http::Method::get, "/staff"); };
  auto list = co_await transport.send_json<StaffList>(request);
  if (!list) co_return std::unexpected(std::move(list.error()));
  co_return std::move(list->staff);
}

}  // namespace

Task<std::expected<StaffMember, ApiError>> StaffClient::me() const { return read_me(transport_); }

Task<std::expected<std::vector<StaffMember>, ApiError>> StaffClient::directory() const {
  return read_staff(transport_);
}

}  // namespace tq::api
