#pragma once

// A private temporary folder removed with everything in it at the end of the test.

#include <filesystem>
#include <string>
#include <vector>

namespace handoff_testing {

class TempFolder {
 public:
  TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Writes `contents` to a new file at `path`.
void write_file(const std::filesystem::path& path, const std::string& contents);
std::string read_file(const std::filesystem::path& path);
// The names in `folder`, sorted; empty when it does not exist.
std::vector<std::string> names_in(const std::filesystem::path& folder);

}  // namespace handoff_testing
