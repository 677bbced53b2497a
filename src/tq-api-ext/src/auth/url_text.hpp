#pragma once

// Small questions about URL texts that discovery and sign-in ask.

#include <optional>
#include <string>
#include <string_view>

namespace tq::api::detail {

// Without leading and trailing controls and spaces, and without tabs and line breaks anywhere:
// what a WHATWG URL parser ignores.
std::string without_ignored_characters(std::string_view text);

// The text as an RFC 3986 parser can take it: without ignored characters, and with every byte
// outside RFC 3986's characters percent-encoded, as a WHATWG URL parser encodes them.
std::string parseable_url_text(std::string_view text);

std::string without_trailing_slashes(std::string_view text);

// The lower-case scheme of an absolute URL; none when the text does not parse as one.
std::optional<std::string> scheme_of(std::string_view url);

}  // namespace tq::api::detail
