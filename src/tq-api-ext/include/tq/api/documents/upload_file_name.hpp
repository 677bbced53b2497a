#pragma once

// The name an uploaded file goes by: the last component of its path.

#include <filesystem>
#include <optional>
#include <string>

namespace tq::api {

// The last component of `source` ("a/" and "a/." give "a"); none when the path ends in no
// name ("", "/", ".", "a/..") or the name is not valid UTF-8.
std::optional<std::string> upload_file_name(const std::filesystem::path& source);

}  // namespace tq::api
