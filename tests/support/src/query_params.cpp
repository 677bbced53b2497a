#include "query_params.hpp"

#include <boost/url/params_view.hpp>
#include <boost/url/parse_query.hpp>

namespace tq::testing {

std::optional<std::string> query_value(std::string_view query, std::string_view name) {
  const auto parsed = boost::urls::parse_query(query);
  if (!parsed) return std::nullopt;
  // Without form decoding: "+" stays "+", as clients that encode every reserved byte expect.
  const boost::urls::params_view params = *parsed;
  const auto found = params.find(name);
  if (found == params.end() || !(*found).has_value) return std::nullopt;
  return (*found).value;
}

}  // namespace tq::testing
