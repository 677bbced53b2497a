#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tq::base::http {

// Header fields in the order they were given or received; names keep their spelling.
using Headers = std::vector<std::pair<std::string, std::string>>;

// The value of the first field called `name`, compared ASCII case-insensitively.
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name);

bool same_header_name(std::string_view left, std::string_view right);

// An RFC 9110 token: what a field name may consist of.
bool is_valid_header_name(std::string_view name);
// An RFC 9110 media type: type "/" subtype, then parameters of a token name and a token or
// quoted-string value, each after ";" with optional white space around it.
bool is_valid_media_type(std::string_view value);
// No byte below 32 other than tab, and no byte 127: a value that cannot end its own line.
bool is_valid_header_value(std::string_view value);

}  // namespace tq::base::http
