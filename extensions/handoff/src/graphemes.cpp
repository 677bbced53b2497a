/*
 * Splits UTF-8 text into characters with ICU's root-locale rules and cuts text at their
 * boundaries. cut_to_bytes walks the clusters that graphemes returns; all of them are views, so
 * the caller's text must outlive them.
 */
#include "zarvel/handoff/graphemes.hpp"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <memory>

namespace zarvel::handoff {

namespace {

struct UTextCloser {
  void operator()(UText* text) const { utext_close(text); }
};

// One cluster per byte: only used when the character rules cannot be loaded.
std::vector<std::string_view> bytes_of(std::string_view utf8) {
  std::vector<std::string_view> clusters;
  for (std::size_t at = 0; at < utf8.size(); ++at) clusters.push_back(utf8.substr(at, 1));
  return clusters;
}

}  // namespace

std::vector<std::string_view> graphemes(std::string_view utf8) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UText, UTextCloser> text(
      utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status));
  std::unique_ptr<icu::BreakIterator> breaks(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_SUCCESS(status)) breaks->setText(text.get(), status);
  if (U_FAILURE(status)) return bytes_of(utf8);

  std::vector<std::string_view> clusters;
  // ICU gives boundaries in a UTF-8 UText as byte offsets, so each pair cuts the view directly.
  // Empty text has no second boundary and yields no clusters.
  for (int32_t start = breaks->first(), end = breaks->next(); end != icu::BreakIterator::DONE;
       start = end, end = breaks->next()) {
    clusters.push_back(utf8.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
  }
  return clusters;
}

std::string_view cut_to_bytes(std::string_view utf8, std::size_t max_bytes) {
  if (utf8.size() <= max_bytes) return utf8;
  std::size_t kept = 0;
  for (auto cluster : graphemes(utf8)) {
    // Stops at the first cluster that does not fit, even if a later one would: with 4 bytes of
    // room, "abc" followed by a two-byte "é" keeps 3.
    if (kept + cluster.size() > max_bytes) break;
    kept += cluster.size();
  }
  return utf8.substr(0, kept);
}

}  // namespace zarvel::handoff
