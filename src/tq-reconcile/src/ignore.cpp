/*
 * Tells whether a name belongs to a fixed set of temporary, lock and system files. is_ignored
 * tries the rules of one table in turn until one matches, and every comparison ignores ASCII
 * letter case.
 */
#include "tq/reconcile/ignore.hpp"

#include <algorithm>
#include <array>

#include "tq/base/ascii_text.hpp"

namespace tq::reconcile {

namespace {

enum class Match { exact, prefix, suffix, wrap };

struct Rule {
  Match match;
  std::string_view pattern;
  std::string_view suffix = {};  // the closing part of a wrap rule
};

// The count must equal the number of entries: a larger one would add default rules, exact with an
// empty pattern, which match an empty name.
constexpr std::array<Rule, 24> kRules{{
    {Match::prefix, "~$"},
    {Match::suffix, ".tmp"},
    {Match::suffix, ".crdownload"},
    {Match::suffix, ".partial"},
    {Match::suffix, ".download"},
    {Match::suffix, ".laccdb"},
    {Match::suffix, ".ldb"},
    {Match::wrap, ".~lock.", "#"},
    {Match::suffix, ".swp"},
    {Match::suffix, ".swx"},
    {Match::exact, ".DS_Store"},
    {Match::exact, ".localized"},
    {Match::exact, "Thumbs.db"},
    {Match::exact, "desktop.ini"},
    {Match::exact, ".TemporaryItems"},
    {Match::exact, ".Trashes"},
    {Match::exact, ".Spotlight-V100"},
    {Match::prefix, "._"},
    {Match::exact, "Icon\r"},
    {Match::exact, ".fseventsd"},
    {Match::exact, ".DocumentRevisions-V100"},
    {Match::exact, ".nosync"},
    {Match::prefix, ".sb-"},
    {Match::wrap, "(A Document Being Saved By ", ")"},
}};

bool starts_with_ci(std::string_view name, std::string_view prefix) {
  return name.size() >= prefix.size() && eq_ci(name.substr(0, prefix.size()), prefix);
}

bool ends_with_ci(std::string_view name, std::string_view suffix) {
  // The length check must come first: for "tmp" against ".tmp", 3 - 4 would wrap around and substr
  // would throw.
  return name.size() >= suffix.size() && eq_ci(name.substr(name.size() - suffix.size()), suffix);
}

bool matches(const Rule& rule, std::string_view name) {
  switch (rule.match) {
    case Match::exact: return eq_ci(name, rule.pattern);
    case Match::prefix: return starts_with_ci(name, rule.pattern);
    case Match::suffix: return ends_with_ci(name, rule.pattern);
    // For ".~lock." and "#" the least length is 7 + 1 = 8, so ".~lock.#" matches with nothing in
    // between.
    case Match::wrap:
      // Prefix and suffix may meet but not overlap.
      return name.size() >= rule.pattern.size() + rule.suffix.size() &&
             starts_with_ci(name, rule.pattern) && ends_with_ci(name, rule.suffix);
  }
  return false;
}

}  // namespace

bool eq_ci(std::string_view a, std::string_view b) {
  return base::equals_ignoring_ascii_case(a, b);
}

// Expects a bare name, not a path: "dir/.DS_Store" matches no rule, since exact rules compare the
// whole string.
bool is_ignored(std::string_view name) {
  return std::any_of(kRules.begin(), kRules.end(),
                     [&](const Rule& rule) { return matches(rule, name); });
}

}  // namespace tq::reconcile
