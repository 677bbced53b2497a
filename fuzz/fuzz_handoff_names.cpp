// Names of shared files and the hand-off line that announces them. The input: eight bytes for
// the tag, then a file name, a title, and further paths, one per line. Properties: a staged
// name and its ".part" twin fit the file system; staging is undone by original_name for every
// name with a base that needed no cut (but the one ambiguity original_name documents); a line
// is one line of JSON that reads back to what was sent, every "/" escaped.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "tq/base/json_reader.hpp"
#include "zarvel/handoff/ipc_message.hpp"
#include "zarvel/handoff/share_handoff.hpp"
#include "zarvel/handoff/staged_name.hpp"

namespace {

using tq::fuzz::require;
namespace handoff = zarvel::handoff;

constexpr std::size_t kTagLength = 8;

std::string tag_of(tq::fuzz::Input& input) {
  static constexpr std::string_view digits = "0123456789abcdef";
  std::string tag;
  for (std::size_t i = 0; i < kTagLength; ++i) tag.push_back(digits[input.byte() % 16]);
  return tag;
}

std::string_view last_component(std::string_view path) {
  const auto end = path.find_last_not_of('/');
  if (end == std::string_view::npos) return {};
  path = path.substr(0, end + 1);
  return path.substr(path.find_last_of('/') + 1);
}

bool ends_in_tag(std::string_view base) {
  if (base.size() <= kTagLength + 1) return false;
  const auto tail = base.substr(base.size() - kTagLength - 1);
  return tail.front() == ' ' && tail.find_first_not_of("0123456789abcdef", 1) == std::string_view::npos;
}

// A name that original_name gives back from its staged form.
bool comes_back(std::string_view name, std::string_view tag) {
  const auto room = handoff::max_file_name_bytes - handoff::part_suffix.size() - 1 - tag.size();
  const auto dot = name.rfind('.');
  const bool has_base = !name.empty() && !(dot == 0 && name.size() > 1);
  // "x 0a1b2c3d." staged reads back as "x" with the extension " " and the tag.
  const bool ambiguous = name.ends_with('.') && ends_in_tag(name.substr(0, name.size() - 1));
  return has_base && name.size() <= room && !ambiguous;
}

void check_staging(std::string_view name, const std::string& tag) {
  const auto staged = handoff::staged_name(name, tag);
  require(staged.size() + handoff::part_suffix.size() <= handoff::max_file_name_bytes, "a staged name fits");
  require(staged.find('/') == std::string::npos, "a staged name is one path component");
  const auto last = last_component(name);
  if (comes_back(last, tag)) require(handoff::original_name(staged) == last, "staging is undone");
  static_cast<void>(handoff::original_name(name));
}

void check_line(const std::optional<std::string>& line, const nlohmann::json& expected) {
  if (!line) return;
  require(line->find('\n') == line->size() - 1, "a hand-off line is one line");
  for (auto at = line->find('/'); at != std::string::npos; at = line->find('/', at + 1)) {
    require(at > 0 && (*line)[at - 1] == '\\', "every / is escaped");
  }
  const auto read = tq::base::parse_json(std::string_view(*line).substr(0, line->size() - 1));
  require(read && *read == expected, "a hand-off line reads back to what was sent");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tq::fuzz::Input input(data, size);
  const auto tag = tag_of(input);
  const std::string name(input.line());
  const std::string title(input.line());
  std::vector<std::string> paths{name};
  while (!input.empty() && paths.size() < 50) paths.emplace_back(input.line());

  check_staging(name, tag);
  check_line(handoff::print_captured_line(name, title),
             {{"v", 1}, {"kind", "print.captured"}, {"payload", {{"path", name}, {"sourceTitle", title}}}});
  check_line(handoff::share_files_line(paths), {{"v", 1}, {"kind", "share.files"}, {"paths", paths}});
  return 0;
}
