/*
 * Keeps one domain for the whole process: each record replaces the last, and readers get a copy
 * made under the same mutex, or none before the first record.
 */
#include "zarvel/drive/recorded_domain.hpp"

#include <mutex>

namespace zarvel::drive {

namespace {

std::mutex slot_mutex;
std::optional<tq::platform::file_provider::Domain> slot;  // guarded by slot_mutex

}  // namespace

void record_domain(tq::platform::file_provider::Domain domain) {
  std::scoped_lock lock(slot_mutex);
  slot = std::move(domain);
}

std::optional<tq::platform::file_provider::Domain> recorded_domain() {
  std::scoped_lock lock(slot_mutex);
  return slot;
}

}  // namespace zarvel::drive
