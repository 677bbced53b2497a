#include "query_params.hpp"

#include <boost/url/params_view.hpp>
#include <boost/url/parse_query.hpp>

namespace tq::testing {

namespace {

std::optional<std::string> decoded_value(std::string_view query, std::string_view name, bool space_as_plus) {
  // An empty view may hold no pointer at all, which Boost's text types would measure.
  if (query.empty()) return std::nullopt;
  // Checked first: the view's own parse throws on malformed text.
  if (!boost::urls::parse_query(query)) return std::nullopt;
  const boost::urls::params_view params(query, boost::urls::encoding_opts(space_as_plus));
  const auto found = params.find(name);
  if (found == params.end() || !(*found).has_value) return std::nullopt;
  return (*found).value;
}

}  // namespace

std::optional<std::string> query_value(std::string_view query, std::string_view name) {
  // Without form decoding: "+" stays "+", as clients that encode every reserved byte expect.
  return decoded_value(query, name, false);
}

std::optional<std::string> form_query_value(std::string_view query, std::string_view name) {
  return decoded_value(query, name, true);
}

}  // namespace tq::testing
