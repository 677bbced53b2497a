#pragma once

// User-perceived characters (extended grapheme clusters) of UTF-8 text. An invalid sequence
// counts as a character of its own, so every byte belongs to exactly one cluster.

#include <cstddef>
#include <string_view>
#include <vector>

namespace zarvel::handoff {

// The clusters of `utf8` in order; views into `utf8`.
std::vector<std::string_view> graphemes(std::string_view utf8);

// The longest prefix of `utf8` made of whole clusters and at most `max_bytes` long.
std::string_view cut_to_bytes(std::string_view utf8, std::size_t max_bytes);

}  // namespace zarvel::handoff
