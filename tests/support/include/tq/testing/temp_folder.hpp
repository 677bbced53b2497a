#pragma once

// Scratch space for tests: a private temporary folder, and writing and reading files there.

#include <filesystem>
#include <string>
#include <vector>

namespace tq::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path file(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Writes `contents` to a new file at `path`; throws when it cannot.
void write_file(const std::filesystem::path& path, const std::string& contents);
// The file's contents; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);
// The names in `folder`, sorted; empty when it does not exist.
std::vector<std::string> names_in(const std::filesystem::path& folder);

}  // namespace tq::testing
