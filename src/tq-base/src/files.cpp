#include "tq/base/files.hpp"

namespace tq::base {

namespace fs = std::filesystem;

std::expected<void, std::error_code> create_private_directories(const fs::path& requested) {
  auto folder = requested.lexically_normal();
  if (!folder.has_filename()) folder = folder.parent_path();  // "a/b/" names "a/b"
  std::error_code error;
  if (fs::is_directory(folder, error)) return {};
  if (folder.has_parent_path() && folder.parent_path() != folder) {
    if (auto parent = create_private_directories(folder.parent_path()); !parent) return parent;
  }
  fs::create_directory(folder, error);
  if (error) return std::unexpected(error);
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
  if (error) return std::unexpected(error);
  return {};
}

}  // namespace tq::base
