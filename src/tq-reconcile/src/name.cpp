#include "tq/reconcile/name.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <map>
#include <unordered_map>

#include "tq/base/unicode_text.hpp"

namespace tq::reconcile {

namespace {

bool is_replaced(char c) {
  return c == '/' || c == ':' || static_cast<unsigned char>(c) < 0x20;
}

}  // namespace

std::string sanitize(std::string_view name) {
  // Every replaced character is ASCII, so replacing bytes never touches part of a longer
  // UTF-8 sequence.
  std::string shown = base::nfc(name);
  std::replace_if(shown.begin(), shown.end(), is_replaced, '-');
  if (shown.empty()) shown = "_";
  return shown;
}

std::string finder_key(std::string_view name) { return base::lower_case(sanitize(name)); }

namespace {

std::string key_of(std::string_view name) { return base::lower_case(base::nfc(name)); }

// A name split where a number goes: "stem (n).ext". A leading dot does not start an extension.
struct NumberedForm {
  std::string_view stem;
  std::string_view extension;  // with its dot; empty when the name has none
};

NumberedForm numbered_form(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {name, {}};
  return {name.substr(0, dot), name.substr(dot)};
}

// The key of what surrounds the number. Two spellings with the same one give every numbered
// candidate the same key, so they can share one search. Spellings of one name key mostly do,
// but not always: a final sigma lower-cases differently before " (2)" than before ".".
std::string numbering_key(std::string_view name) {
  const auto [stem, extension] = numbered_form(name);
  return key_of(std::string(stem) + " (") + '\0' + key_of(")" + std::string(extension));
}

// "stem (n).ext" for the first n from `next` on whose key is free; the key is taken and `next`
// left just past n. Keys are never given back, so a later search for a name of the same
// numbering key may go on from `next` instead of from 2.
std::string first_free_numbered(std::string_view name, TakenKeys& taken, std::uint32_t& next) {
  const auto [stem, extension] = numbered_form(name);
  while (next < std::numeric_limits<std::uint32_t>::max()) {
    std::string candidate(stem);
    candidate += " (" + std::to_string(next++) + ")";
    candidate += extension;
    if (taken.insert(key_of(candidate)).second) return candidate;
  }
  // No folder holds four billion siblings.
  std::abort();
}

}  // namespace

std::string unique_name(const std::string& name, TakenKeys& taken) {
  if (taken.insert(key_of(name)).second) return name;
  std::uint32_t next = 2;
  return first_free_numbered(name, taken, next);
}

std::vector<std::string> finder_names(const std::vector<Sibling>& siblings) {
  std::vector<std::string> shown;
  shown.reserve(siblings.size());
  TakenKeys taken;
  // Groups in byte order of their key; positions within a group in input order.
  std::map<std::string, std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < siblings.size(); ++i) {
    shown.push_back(sanitize(siblings[i].name));
    std::string key = base::lower_case(shown.back());
    taken.insert(key);
    groups[std::move(key)].push_back(i);
  }

  std::vector<std::string> names = shown;
  // Per numbering key, the number its next search starts from: k members of one name, in
  // whatever letter case, then cost k candidates in all, not k²/2.
  std::unordered_map<std::string, std::uint32_t> next_number;
  for (auto& [key, members] : groups) {
    if (members.size() < 2) continue;
    std::stable_sort(members.begin(), members.end(), [&](std::size_t a, std::size_t b) {
      auto rank = [&](std::size_t i) {
        return std::pair(!siblings[i].is_folder, siblings[i].node_id);
      };
      return rank(a) < rank(b);
    });
    // A member's own key is the group's, taken from the start: unique_name would go straight
    // to the numbers.
    for (std::size_t m = 1; m < members.size(); ++m) {
      const auto& name = shown[members[m]];
      auto& next = next_number.try_emplace(numbering_key(name), 2).first->second;
      names[members[m]] = first_free_numbered(name, taken, next);
    }
  }
  return names;
}

}  // namespace tq::reconcile
