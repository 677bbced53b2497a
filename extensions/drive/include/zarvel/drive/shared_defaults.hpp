#pragma once

#include "tq/platform/defaults_suite.hpp"

namespace zarvel::drive {

// The defaults the extension shares with the desktop app: the app group's suite, or the
// process's standard defaults when that suite cannot be opened.
tq::platform::DefaultsSuite shared_defaults();

}  // namespace zarvel::drive
