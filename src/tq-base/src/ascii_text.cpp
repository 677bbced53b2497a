#include "tq/base/ascii_text.hpp"

namespace tq::base {

std::string_view trim_ascii(std::string_view text, std::string_view characters) {
  const auto first = text.find_first_not_of(characters);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(characters) - first + 1);
}

}  // namespace tq::base
