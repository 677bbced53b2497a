#pragma once

// The table of low-level operations libfuse calls, each handing its request to the mounted
// domain that is the session's user data.

#include "mounted.hpp"

namespace tq::platform::file_provider::fuse {

const fuse_lowlevel_ops& operations();

}  // namespace tq::platform::file_provider::fuse
