#pragma once

// The request bodies of the timer endpoints that are built from the host's values. Each is a
// key-sorted JSON object, so its keys go out in ascending byte order.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tq/api/timer/timer_inputs.hpp"

namespace tq::api {

// Only the given fields; an absent one is left out, never sent as null.
nlohmann::json timer_start_body(const TimerStartFields& fields);

// All seven keys whatever the entry holds, an absent text as null.
nlohmann::json manual_entry_body(const ManualEntry& entry);

// {"links": [{"entityId": job, "entityType": "job"}, ...]} in the given order, duplicates kept.
nlohmann::json job_links_body(const std::vector<std::string>& job_ids);

}  // namespace tq::api
