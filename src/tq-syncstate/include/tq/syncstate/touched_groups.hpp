#pragma once

// The collision groups that several changes of one transaction touched. A group that each of n
// new namesakes touches would be restamped n times, every member listed each time (n²/2 rows
// and ids); gathered here, each group is restamped once after the last of those changes
// (Store::stamp_touched). No reader sees the rows between the changes of one transaction, so
// what the next enumeration finds is the same either way.

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tq::syncstate {

// The rows of one parent (none for the client roots) that share a name key.
struct CollisionGroup {
  std::optional<std::int64_t> parent;
  std::string name_key;
  friend auto operator<=>(const CollisionGroup&, const CollisionGroup&) = default;
};

// The last change that touched a group: the node it acted on, which that change stamped
// itself, and its feed seq.
struct LastTouch {
  std::int64_t item = 0;
  std::int64_t seq = 0;
};

class TouchedGroups {
 public:
  void note(CollisionGroup group, LastTouch touch) { groups_[std::move(group)] = touch; }
  // Takes in the groups of changes applied after those already noted.
  void absorb(TouchedGroups later) {
    for (auto& [group, touch] : later.groups_) groups_.insert_or_assign(group, touch);
  }
  const std::map<CollisionGroup, LastTouch>& groups() const { return groups_; }

 private:
  std::map<CollisionGroup, LastTouch> groups_;
};

// The members of one group as Store::stamp_touched restamped them, with the seq of the last
// change that touched the group.
struct StampedGroup {
  std::int64_t seq = 0;
  std::vector<std::string> ids;
};

}  // namespace tq::syncstate
