#pragma once

#include <algorithm>
#include <cstddef>
#include <nlohmann/json.hpp>

namespace tq::fuzz {

// How many arrays and objects nest in `value`: 0 for a scalar, 1 for a flat array.
inline std::size_t depth_of(const nlohmann::json& value) {
  std::size_t deepest = 0;
  if (!value.is_structured()) return deepest;
  for (const auto& element : value) deepest = std::max(deepest, depth_of(element));
  return deepest + 1;
}

}  // namespace tq::fuzz
