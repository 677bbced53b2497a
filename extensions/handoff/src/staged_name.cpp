#include "zarvel/handoff/staged_name.hpp"

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <optional>

#include "zarvel/handoff/graphemes.hpp"
#include "zarvel/handoff/share_handoff.hpp"

namespace zarvel::handoff {

namespace {

constexpr std::size_t tag_length = 8;
constexpr std::string_view empty_base = "Shared";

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

bool is_tag_character(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The base without its trailing space and tag, or none when it carries no tag. The tag is
// matched on bytes, not on characters: a space after a prepending mark (U+0600 and the like)
// joins that mark's character, yet still separates the tag. A tag followed by a combining mark
// no longer ends in a hex digit, so it is not taken either.
std::optional<std::string_view> untagged(std::string_view base) {
  constexpr std::size_t tagged = tag_length + 1;
  if (base.size() <= tagged) return std::nullopt;
  const auto tail = base.substr(base.size() - tagged);
  if (tail.front() != ' ' || !std::all_of(tail.begin() + 1, tail.end(), is_tag_character)) return std::nullopt;
  return base.substr(0, base.size() - tagged);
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
  auto split = split_extension(last_path_component(name));
  // "Shared" counts against the budget like any base. A base cut to nothing (one character
  // longer than the room) becomes "Shared" too, which always fits the half left to the base.
  if (split.base.empty()) split.base = empty_base;
  split = fit_to_budget(split, budget);
  if (split.base.empty()) split.base = empty_base;
  return with_extension(std::string(split.base) + " " + std::string(unique), split.extension);
}

std::string original_name(std::string_view staged) {
  auto name = last_path_component(staged);
  auto split = split_extension(name);
  if (auto base = untagged(split.base)) return with_extension(*base, split.extension);
  // A name ending in "." has no extension, so its tag ends the staged name after that dot.
  if (auto base = untagged(name); base && base->ends_with('.')) return std::string(*base);
  return std::string(name);
}

}  // namespace zarvel::handoff
