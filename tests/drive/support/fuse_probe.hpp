#pragma once

// Whether this machine can mount a FUSE file system at all, asked of libfuse itself so that a
// host that fails to mount where FUSE works is a failure, not a skipped test.

#include <filesystem>
#include <optional>
#include <string>

namespace zarvel::drive::testing {

// Why no FUSE file system can be mounted here (no /dev/fuse, the mount refused); none when
// one can. Probed once per process.
const std::optional<std::string>& why_fuse_cannot_mount();

// Mounts a file system at `folder` from a child process that ends without unmounting, as a
// host that was killed leaves it: the folder then answers "Transport endpoint is not connected".
// False when it could not mount.
bool leave_stale_mount(const std::filesystem::path& folder);

}  // namespace zarvel::drive::testing
