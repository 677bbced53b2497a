#pragma once

// A list of the core's records made into the list of their exported records, in order.

#include <utility>
#include <vector>

namespace tq::detail {

template <class To, class From, class Convert>
std::vector<To> each_converted(std::vector<From> from, Convert convert) {
  std::vector<To> to;
  to.reserve(from.size());
  for (auto& element : from) to.push_back(convert(std::move(element)));
  return to;
}

}  // namespace tq::detail
