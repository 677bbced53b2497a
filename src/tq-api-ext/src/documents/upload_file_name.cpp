/*
 * Takes the name to upload a file under from its path, by text alone and without touching the
 * disk. There is no result when the path names no file or the name is not UTF-8.
 */
#include "tq/api/documents/upload_file_name.hpp"

#include <string_view>

#include "tq/base/unicode_text.hpp"

namespace tq::api {

namespace {

// Trailing "/" and "." components name the folder before them; ".." names no file at all.
std::optional<std::string_view> last_component(std::string_view path) {
  // "/a/b/./" loses its empty last component, then ".", and yields "b"; "/" shrinks to an empty
  // path and yields nothing.
  while (!path.empty()) {
    const auto slash = path.rfind('/');
    const auto component = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (component == "..") return std::nullopt;
    if (!component.empty() && component != ".") return component;
    if (slash == std::string_view::npos) break;
    path = path.substr(0, slash);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> upload_file_name(const std::filesystem::path& source) {
  const auto name = last_component(source.native());
  if (!name) return std::nullopt;
  if (!base::is_utf8(*name)) return std::nullopt;
  return std::string(*name);
}

}  // namespace tq::api
