#pragma once

// The bodies the fake Drive answers with, written as the service writes them: every key of a
// record, absent values as null.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "drive_model.hpp"

namespace tq::testing {

std::string changes_page_json(const FeedPage& page);
std::string snapshot_page_json(const SnapshotSlice& slice);
std::string roots_page_json(const std::vector<FakeDriveClient>& roots, std::int64_t as_of);

}  // namespace tq::testing
