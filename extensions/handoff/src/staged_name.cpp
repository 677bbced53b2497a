#include "zarvel/handoff/staged_name.hpp"

#include <stdlib.h>

#include <algorithm>
#include <array>

#include "zarvel/handoff/graphemes.hpp"
#include "zarvel/handoff/share_handoff.hpp"

namespace zarvel::handoff {

namespace {

constexpr std::size_t tag_length = 8;

std::string_view last_path_component(std::string_view path) {
  auto end = path.find_last_not_of('/');
  if (end == std::string_view::npos) return {};
  path = path.substr(0, end + 1);
  return path.substr(path.find_last_of('/') + 1);  // npos + 1 takes the whole text
}

struct SplitName {
  std::string_view base;
  std::string_view extension;  // without its dot; empty when there is none
};

// The extension is the text after the last "."; a name ending in "." has none.
SplitName split_extension(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return {name, {}};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

std::size_t dotted_size(std::string_view extension) { return extension.empty() ? 0 : extension.size() + 1; }

// Keeps base + "." + extension within `budget` bytes.
SplitName fit_to_budget(SplitName split, std::size_t budget) {
  if (split.base.size() + dotted_size(split.extension) <= budget) return split;
  if (dotted_size(split.extension) > budget / 2) split.extension = cut_to_bytes(split.extension, budget / 2 - 1);
  split.base = cut_to_bytes(split.base, budget - dotted_size(split.extension));
  return split;
}

bool is_tag_character(std::string_view cluster) {
  return cluster.size() == 1 && ((cluster[0] >= '0' && cluster[0] <= '9') || (cluster[0] >= 'a' && cluster[0] <= 'f'));
}

std::string with_extension(std::string_view base, std::string_view extension) {
  std::string name(base);
  if (!extension.empty()) name.append(".").append(extension);
  return name;
}

}  // namespace

std::string unique_tag() {
  // The first 8 characters of a random UUID's text are 4 random bytes in lower-case hex.
  std::array<unsigned char, tag_length / 2> bytes{};
  arc4random_buf(bytes.data(), bytes.size());
  static constexpr std::string_view digits = "0123456789abcdef";
  std::string tag;
  for (auto byte : bytes) tag.append({digits[byte >> 4], digits[byte & 0xf]});
  return tag;
}

std::string staged_name(std::string_view name, std::string_view unique) {
  auto budget = max_file_name_bytes - part_suffix.size() - 1 - unique.size();
  auto split = fit_to_budget(split_extension(last_path_component(name)), budget);
  std::string base = split.base.empty() ? "Shared" : std::string(split.base);
  return with_extension(base + " " + std::string(unique), split.extension);
}

std::string original_name(std::string_view staged) {
  auto name = last_path_component(staged);
  auto split = split_extension(name);
  auto clusters = graphemes(split.base);
  if (clusters.size() < tag_length + 2) return std::string(name);
  auto separator = clusters.end() - static_cast<std::ptrdiff_t>(tag_length) - 1;
  if (*separator != " " || !std::all_of(separator + 1, clusters.end(), is_tag_character)) return std::string(name);
  // At least one cluster stands before the separator, so the original base is never empty.
  auto original_base = split.base.substr(0, static_cast<std::size_t>(separator->data() - split.base.data()));
  return with_extension(original_base, split.extension);
}

}  // namespace zarvel::handoff
