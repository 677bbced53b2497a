#pragma once

// Taking a FUSE mount down from outside its session: directly as root, through the setuid
// fusermount3 otherwise.

#include <filesystem>

namespace tq::platform::file_provider::fuse {

// Detaches the mount at `folder` at once; it goes away fully when nothing uses it any more.
bool detach_mount(const std::filesystem::path& folder);

}  // namespace tq::platform::file_provider::fuse
