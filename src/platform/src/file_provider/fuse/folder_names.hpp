#pragma once

// How a folder of the mount names its items. A Linux folder holds any name without "/" or NUL
// of at most `longest_name` bytes, so an item shows under the name the service gives it: the
// one the program that made it gave it, or the one a colleague chose, letter case, colons,
// control characters and Unicode form kept, on every mount. Only an item whose name no folder
// can hold, or that shares its name exactly with a sibling, shows under the Drive's name for
// it (Item::filename()), which tells such twins apart; numbered further apart where a sibling
// shows that name as its own, so that each name shows one item.

#include <string>
#include <vector>

namespace tq::platform::file_provider::fuse {

struct ItemNames {
  std::string own;    // Item::stored_filename()
  std::string drive;  // Item::filename()
};

// The names the items of one folder show under, in the order given, no two alike.
std::vector<std::string> folder_names(const std::vector<ItemNames>& items);

}  // namespace tq::platform::file_provider::fuse
