/*
 * Gives each item of a folder a distinct name, in the order of the input: its own where that is
 * representable and unique, else its `drive` name, numbered if taken.
 */
#include "folder_names.hpp"

#include <map>
#include <set>
#include <string_view>

#include "replica.hpp"

namespace tq::platform::file_provider::fuse {

namespace {

// "stem (n).ext"; a leading dot does not start an extension.
std::string numbered(const std::string& name, int n) {
  // "a.tar.gz" with 2 becomes "a.tar (2).gz", ".profile" becomes ".profile (2)".
  const auto dot = name.rfind('.');
  const auto stem_end = dot == std::string::npos || dot == 0 ? name.size() : dot;
  return name.substr(0, stem_end) + " (" + std::to_string(n) + ")" + name.substr(stem_end);
}

}  // namespace

std::vector<std::string> folder_names(const std::vector<ItemNames>& items) {
  std::map<std::string_view, int> uses;
  for (const auto& item : items) ++uses[item.own];
  const auto shows_own = [&](const ItemNames& item) { return is_representable_name(item.own) && uses[item.own] == 1; };
  std::vector<std::string> names(items.size());
  std::set<std::string, std::less<>> taken;
  // Own names are reserved first, so no fallback can take one, whatever the order.
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (shows_own(items[i])) taken.insert(names[i] = items[i].own);
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (shows_own(items[i])) continue;
    auto name = items[i].drive;
    // Numbers the `drive` name afresh each time, giving "a (3).txt", not "a (2) (3).txt".
    for (int n = 2; taken.contains(name); ++n) name = numbered(items[i].drive, n);
    taken.insert(names[i] = std::move(name));
  }
  return names;
}

}  // namespace tq::platform::file_provider::fuse
