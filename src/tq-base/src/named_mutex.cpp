/*
 * Names a broken lock in a message and throws it as std::logic_error.
 */
#include "tq/base/named_mutex.hpp"

#include <stdexcept>

namespace tq::base {

std::string LockBroken::message() const { return name + " poisoned"; }

void throw_lock_broken(const LockBroken& broken) { throw std::logic_error(broken.message()); }

}  // namespace tq::base
