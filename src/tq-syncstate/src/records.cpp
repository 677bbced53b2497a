/*
 * Joins one change's effect onto another's.
 */
#include "tq/syncstate/records.hpp"

#include <iterator>

namespace tq::syncstate {

// Order and duplicates are kept: changed {a, b} with {a} appended gives {a, b, a}.
void ChangeEffect::append(ChangeEffect other) {
  changed.insert(changed.end(), std::make_move_iterator(other.changed.begin()),
                 std::make_move_iterator(other.changed.end()));
  deleted.insert(deleted.end(), std::make_move_iterator(other.deleted.begin()),
                 std::make_move_iterator(other.deleted.end()));
}

}  // namespace tq::syncstate
