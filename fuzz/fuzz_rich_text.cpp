// Message bodies: the input read as a rich-text document (through the strict reader, as the
// service's replies are) and as typed text. Properties: the text of any document is UTF-8;
// typed text comes back from its document line for line, less what the conversion promises
// to drop (line breaks at both ends, white space ending a line, blank lines at the end).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "tq/api/messages/rich_text.hpp"
#include "tq/base/json_reader.hpp"
#include "tq/base/unicode_text.hpp"

namespace {

using tq::fuzz::require;

std::string as_typed_back(std::string_view text) {
  const auto first = text.find_first_not_of("\r\n");
  if (first == std::string_view::npos) return {};
  text = text.substr(first, text.find_last_not_of("\r\n") - first + 1);
  std::vector<std::string_view> lines;
  for (;;) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(tq::base::trim_end_white_space(line));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::string joined;
  for (std::size_t index = 0; index < lines.size(); ++index) {
    if (index > 0) joined += '\n';
    joined.append(lines[index]);
  }
  return joined;
}

void check_typed(std::string_view text) {
  if (!tq::base::is_utf8(text)) return;
  require(tq::api::doc_to_text(tq::api::text_to_doc(text)) == as_typed_back(text), "typed text comes back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_typed(input);
  const auto doc = tq::base::parse_json(input);
  if (!doc) return 0;
  const auto text = tq::api::doc_to_text(*doc);
  require(tq::base::is_utf8(text), "a document's text is UTF-8");
  check_typed(text);
  return 0;
}
