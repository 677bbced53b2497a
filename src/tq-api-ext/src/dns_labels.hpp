#pragma once

#include <string_view>
#include <vector>

namespace tq::api {

// The labels of a host name, split at every "."; empty labels are kept.
inline std::vector<std::string_view> split_labels(std::string_view name) {
  std::vector<std::string_view> labels;
  for (std::size_t dot = name.find('.'); dot != std::string_view::npos; dot = name.find('.')) {
    labels.push_back(name.substr(0, dot));
    name.remove_prefix(dot + 1);
  }
  labels.push_back(name);
  return labels;
}

}  // namespace tq::api
