#pragma once

// The printed document's title: as the helper settles it from its arguments, and as it may
// appear in a spooled file name.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "zarvel/handoff/share_handoff.hpp"

namespace zarvel::printdrop {

// Most user-perceived characters of a sanitised title.
inline constexpr std::size_t max_title_characters = 120;
// Most bytes of a sanitised title: what a spooled name leaves after its longest time field
// (20 characters), the random field with its two hyphens, ".pdf" and ".part".
inline constexpr std::size_t max_title_bytes = handoff::max_file_name_bytes - 20 - 6 - 4 - handoff::part_suffix.size();

// The first argument unless it ends in ".pdf" (case-sensitive), trimmed of white space; when
// that is empty, the last path component of `pdf_path` as it stands. Invalid UTF-8 is replaced
// by U+FFFD, so the title is valid UTF-8 and never empty.
std::string settle_title(const std::vector<std::string>& arguments, const std::string& pdf_path);

// `title` without Unicode scalars of general category Cc or Cf.
std::string strip_control_characters(std::string_view title);

// `title` made fit for a file name: no "/", "\" or ":", no control characters, no runs of "-"
// or ".", no ".", "-", "~" or space at either end, at most max_title_characters and
// max_title_bytes (cut on a character boundary); "Printed document" when nothing is left.
std::string sanitize_title(std::string_view title);

// `text` with invalid UTF-8 sequences replaced by U+FFFD.
std::string repair_utf8(std::string_view text);

}  // namespace zarvel::printdrop
