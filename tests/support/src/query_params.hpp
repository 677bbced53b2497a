#pragma once

// Reading a request's query as a service would.

#include <optional>
#include <string>
#include <string_view>

namespace tq::testing {

// The percent-decoded value of the first parameter `name` in `query` (the text after "?");
// none when it is missing, has no "=", or the query is not valid percent-encoded text.
std::optional<std::string> query_value(std::string_view query, std::string_view name);
// The same with form decoding: a "+" is a space.
std::optional<std::string> form_query_value(std::string_view query, std::string_view name);

}  // namespace tq::testing
