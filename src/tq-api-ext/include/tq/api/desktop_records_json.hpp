/*
 * Maps the reply records to their JSON keys, one overload per record, picked by the type_identity
 * tag. The Capabilities table also serves the replies that nest that record. Request records have
 * no table here, as they write themselves through to_json.
 */
#pragma once

// The JSON keys of the "/desktop/" wire records, for the translation units that read them.

#include <type_traits>

#include "tq/api/desktop_records.hpp"
#include "tq/base/json_record.hpp"

namespace tq::api {

inline auto json_fields(std::type_identity<Capabilities>) {
  using R = Capabilities;
  // {"drive":true} gives drive true and the other five flags false.
  return base::JsonFields<R>()
      .defaulted("drive", &R::drive)
      .defaulted("printer", &R::printer)
      .defaulted("assistant", &R::assistant)
      .defaulted("timer", &R::timer)
      .defaulted("notifications", &R::notifications)
      .defaulted("driveWrite", &R::drive_write);
}

inline auto json_fields(std::type_identity<EnrollResponse>) {
  using R = EnrollResponse;
  // {"id":"d1"} still reads, with every capability off; without "id" the record fails.
  return base::JsonFields<R>().required("id", &R::id).defaulted("capabilities", &R::capabilities);
}

inline auto json_fields(std::type_identity<Policy>) {
  using R = Policy;
  // A missing key leaves its member empty, so callers can't tell it from an empty string.
  return base::JsonFields<R>()
      .defaulted("capabilities", &R::capabilities)
      .defaulted("minVersion", &R::min_version)
      .defaulted("printerConventionPath", &R::printer_convention_path);
}

inline auto json_fields(std::type_identity<HubHandoff>) {
  using R = HubHandoff;
  // Required, so that a missing lifetime isn't read as 0 seconds.
  return base::JsonFields<R>().required("url", &R::url).required("expiresInSeconds", &R::expires_in_seconds);
}

inline auto json_fields(std::type_identity<HeartbeatResponse>) {
  using R = HeartbeatResponse;
  // Optional keeps an absent lease distinct from one of 0 hours.
  return base::JsonFields<R>()
      .defaulted("capabilities", &R::capabilities)
      .defaulted("upgradeRequired", &R::upgrade_required)
      .optional("offlineLeaseHours", &R::offline_lease_hours);
}

}  // namespace tq::api
