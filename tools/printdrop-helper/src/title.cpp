/*
 * Settles a document title and makes it fit for a file name. Text is split into scalars that
 * remember their own bytes, so trimming and filtering never cut through a character. The helpers
 * return views into their input, and callers copy the result into a string before the input goes
 * away.
 */
#include "zarvel/printdrop/title.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <filesystem>

#include "zarvel/handoff/graphemes.hpp"

namespace zarvel::printdrop {

namespace {

struct Scalar {
  UChar32 code_point;  // negative for an invalid sequence
  // Points into the text given to scalars_of, which must outlive the scalar.
  std::string_view bytes;
};

std::vector<Scalar> scalars_of(std::string_view utf8) {
  std::vector<Scalar> scalars;
  auto length = static_cast<int32_t>(utf8.size());
  for (int32_t at = 0; at < length;) {
    int32_t start = at;
    UChar32 code_point = 0;
    // Moves at forward even on invalid input, which yields a negative code point, so the loop
    // always ends.
    U8_NEXT(utf8.data(), at, length, code_point);
    scalars.push_back({code_point, utf8.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start))});
  }
  return scalars;
}

template <class Predicate>
std::string_view trim(std::string_view text, Predicate trimmed) {
  auto scalars = scalars_of(text);
  auto first = std::find_if_not(scalars.begin(), scalars.end(), trimmed);
  if (first == scalars.end()) return {};
  // A kept scalar exists at this point, so the search from the back finds one too; it may be the
  // same one.
  auto last = std::find_if_not(scalars.rbegin(), scalars.rend(), trimmed);
  // Both views share one buffer, so the pointer difference is a byte offset into text.
  auto start = static_cast<std::size_t>(first->bytes.data() - text.data());
  auto end = static_cast<std::size_t>(last->bytes.data() + last->bytes.size() - text.data());
  return text.substr(start, end - start);
}

std::string_view trim_white_space(std::string_view text) {
  return trim(text, [](const Scalar& s) { return s.code_point >= 0 && u_isUWhiteSpace(s.code_point); });
}

std::string_view trim_edge_punctuation(std::string_view text) {
  return trim(text, [](const Scalar& s) {
    return s.code_point == '.' || s.code_point == '-' || s.code_point == '~' || s.code_point == ' ';
  });
}

bool is_control_or_format(UChar32 code_point) {
  // Invalid sequences have no category and count as ordinary text, so stripping keeps their bytes.
  if (code_point < 0) return false;
  auto category = u_charType(code_point);
  return category == U_CONTROL_CHAR || category == U_FORMAT_CHAR;
}

void replace_all(std::string& text, char from, char to) { std::replace(text.begin(), text.end(), from, to); }

// Replaces every `doubled` by `single` until none is left: runs of any length shrink to one.
void shrink_runs(std::string& text, std::string_view doubled, std::string_view single) {
  // The search resumes at the same place, so the replacement can pair with what follows: "a---b"
  // becomes "a--b" and then "a-b".
  for (auto at = text.find(doubled); at != std::string::npos; at = text.find(doubled, at)) {
    text.replace(at, doubled.size(), single);
  }
}

std::string first_characters(std::string_view text, std::size_t count) {
  auto clusters = handoff::graphemes(text);
  if (clusters.size() <= count) return std::string(text);
  // Needs count to be at least 1, as count - 1 would wrap around for 0.
  const auto& last = clusters[count - 1];
  return std::string(text.substr(0, static_cast<std::size_t>(last.data() + last.size() - text.data())));
}

}  // namespace

std::string repair_utf8(std::string_view text) {
  std::string repaired;
  for (const auto& scalar : scalars_of(text)) repaired.append(scalar.code_point < 0 ? "\xEF\xBF\xBD" : scalar.bytes);
  return repaired;
}

// A first argument of only white space also falls back to the file name: "/tmp/Job.pdf" gives
// "Job.pdf".
std::string settle_title(const std::vector<std::string>& arguments, const std::string& pdf_path) {
  std::string first = arguments.empty() || arguments.front().ends_with(".pdf") ? "" : arguments.front();
  auto title = std::string(trim_white_space(repair_utf8(first)));
  if (!title.empty()) return title;
  return repair_utf8(std::filesystem::path(pdf_path).filename().native());
}

std::string strip_control_characters(std::string_view title) {
  std::string kept;
  for (const auto& scalar : scalars_of(title)) {
    if (!is_control_or_format(scalar.code_point)) kept.append(scalar.bytes);
  }
  return kept;
}

// The order matters. Separators become hyphens first, so "a/\b" turns into "a--b" and then "a-b".
// Control and format characters go before the runs are shrunk, as removing one can bring two
// hyphens together. The cut by characters comes before the cut by bytes, since 120 characters may
// still take too many bytes.
std::string sanitize_title(std::string_view title) {
  std::string text(title);
  // Replacing single bytes is harmless to UTF-8, where ASCII values never occur inside a longer
  // sequence.
  replace_all(text, '/', '-');
  replace_all(text, '\\', '-');
  replace_all(text, ':', '-');
  text = std::string(trim_white_space(strip_control_characters(text)));
  shrink_runs(text, "--", "-");
  shrink_runs(text, "..", ".");
  text = std::string(trim_edge_punctuation(text));
  text = first_characters(text, max_title_characters);
  text = std::string(handoff::cut_to_bytes(text, max_title_bytes));
  return text.empty() ? "Printed document" : text;
}

}  // namespace zarvel::printdrop
