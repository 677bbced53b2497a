#include "path_segments.hpp"

#include <boost/url/pct_string_view.hpp>

namespace tq::testing {

std::optional<std::vector<std::string>> decoded_segments_after(std::string_view path, std::string_view prefix) {
  if (!path.starts_with(prefix)) return std::nullopt;
  path.remove_prefix(prefix.size());
  std::vector<std::string> segments;
  for (;;) {
    const auto end = path.find('/');
    const auto segment = boost::urls::make_pct_string_view(path.substr(0, end));
    if (!segment) return std::nullopt;
    segments.push_back(segment->decode());
    if (end == std::string_view::npos) return segments;
    path.remove_prefix(end + 1);
  }
}

}  // namespace tq::testing
