#pragma once

// Unicode normalisation of text, the stand-in for NSString's canonical mappings.

#include <string>
#include <string_view>

namespace tq::platform {

// The UTF-8 text in normalisation form C (precomposed); text that is not UTF-8 comes back as
// it was.
std::string precomposed_with_canonical_mapping(std::string_view text);

}  // namespace tq::platform
