#pragma once

// A URL as the share machinery passes it around: the stand-in for the system's URL type, just
// large enough for file URLs and their data representation.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tq::platform {

class Url {
 public:
  // The file URL of an absolute path ("file:///a%20b/c.txt" for "/a b/c.txt").
  static Url file(const std::filesystem::path& absolute_path);
  // Reads the bytes of a URL's data representation, without a base URL; none when the bytes do
  // not form a URL reference.
  static std::optional<Url> from_data_representation(std::span<const std::uint8_t> bytes);

  std::vector<std::uint8_t> data_representation() const;
  const std::string& text() const { return text_; }

  bool is_file_url() const;
  // The decoded path of the URL ("/a b/c.txt").
  std::filesystem::path path() const;
  // The last non-empty segment of the decoded path; "/" for the root path and empty text for a
  // URL without a path.
  std::string last_path_component() const;

 private:
  explicit Url(std::string text) : text_(std::move(text)) {}

  std::string text_;  // always a valid URL reference
};

}  // namespace tq::platform
