#pragma once

// Copying shared files into the spool under staged names.

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "tq/platform/url.hpp"

namespace zarvel::share {

// The share was refused as a whole; `message` is for the user.
struct Refused {
  std::string message;
};
// Not one file could be staged; `message` is for the user.
struct CouldNotStage {
  std::string message;
};
// The spool folder could not be created.
struct SpoolFolderFailed {
  std::error_code error;
};
using StageFailure = std::variant<Refused, CouldNotStage, SpoolFolderFailed>;

// Stages each file of `urls` into `spool_folder` (created 0700 with its parents when missing)
// under the ".part" rule and answers the absolute paths of the staged files in order. A share
// of no file or of more than the contract allows is refused before anything is created. A file
// that cannot be staged leaves no ".part" file behind, is logged and skipped.
std::expected<std::vector<std::string>, StageFailure> stage_files(const std::vector<tq::platform::Url>& urls,
                                                                  const std::filesystem::path& spool_folder);

}  // namespace zarvel::share
