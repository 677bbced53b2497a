#pragma once

// Reading a request's path as a service would: one resource id per segment.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tq::testing {

// The segments of `path` after `prefix`, each percent-decoded; none when `path` does not start
// with `prefix` or a segment is not valid percent-encoded text.
std::optional<std::vector<std::string>> decoded_segments_after(std::string_view path, std::string_view prefix);

}  // namespace tq::testing
