#pragma once

// Taking a FUSE mount down from outside its session: directly as root, even while programs
// are inside it; through the setuid fusermount3 otherwise, where a busy mount goes away once
// nothing uses it any more.

#include <filesystem>

namespace tq::platform::file_provider::fuse {

bool detach_mount(const std::filesystem::path& folder);

}  // namespace tq::platform::file_provider::fuse
