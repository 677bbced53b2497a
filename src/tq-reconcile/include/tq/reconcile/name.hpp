#pragma once

// The names Finder shows for Drive items: made safe for a Mac folder and unique within their
// folder the way APFS compares names (ignoring letter case and Unicode normalisation). Pure
// computation; nothing here fails.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tq::reconcile {

// One item of a folder as the naming rule sees it.
struct Sibling {
  std::string name;          // the server's name as stored
  std::int64_t node_id = 0;  // the row id, which grows with the age of the row
  bool is_folder = false;    // every kind but document, client roots included
};

// The name keys already used in one folder while unique names are handed out.
using TakenKeys = std::unordered_set<std::string>;

// NFC, with "/", ":" and the control characters U+0000..U+001F each replaced by "-"; an empty
// result becomes "_". No trimming, no length limit.
std::string sanitize(std::string_view name);

// The key on which two siblings collide: the sanitised name in full Unicode lower case
// (locale-independent). The store keeps it, so it must stay the same across runs.
std::string finder_key(std::string_view name);

// `name` when its key is free, else "stem (n).ext" with the first free n from 2; the key of
// the answer is added to `taken`. A leading dot does not start an extension.
std::string unique_name(const std::string& name, TakenKeys& taken);

// One shown name per sibling, in input order. Within each group of colliding siblings folders
// come before documents and older rows before newer; the first keeps its name, each further
// one takes the first free number.
std::vector<std::string> finder_names(const std::vector<Sibling>& siblings);

}  // namespace tq::reconcile
