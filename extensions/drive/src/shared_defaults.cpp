/*
 * Opens the app group's defaults suite, falling back to the standard defaults when that suite
 * cannot be had.
 */
#include "zarvel/drive/shared_defaults.hpp"

#include "zarvel/drive/drive_identity.hpp"

namespace zarvel::drive {

tq::platform::DefaultsSuite shared_defaults() {
  auto suite = tq::platform::DefaultsSuite::with_suite_name(app_group);
  return suite ? std::move(*suite) : tq::platform::DefaultsSuite::standard_defaults();
}

}  // namespace zarvel::drive
