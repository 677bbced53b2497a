/*
 * Settles where the spool folder and the socket lie, both directly inside the group container, and
 * how many files one share may carry. The two paths are only composed here, not created or
 * checked.
 */
#include "zarvel/handoff/share_handoff.hpp"

#include "tq/platform/user_folders.hpp"
#include "zarvel/handoff/product.hpp"

namespace zarvel::handoff {

std::optional<std::filesystem::path> group_container() { return tq::platform::app_group_container(app_group); }

std::filesystem::path spool_dir(const std::filesystem::path& group_container) {
  return group_container / spool_dir_name;
}

std::string socket_path(const std::filesystem::path& group_container) {
  return (group_container / socket_name).native();
}

bool accepts(std::int64_t count) { return count >= 1 && count <= max_files; }

std::optional<std::string> refusal_message(std::int64_t count) {
  // Zero is tested first, because the next test would let it through as if it were accepted.
  if (count == 0) return "There was nothing to send.";
  if (count <= max_files) return std::nullopt;
  return "That's " + std::to_string(count) + " files. Send up to " + std::to_string(max_files) +
         " at a time, or drag them onto " + std::string(product_name) + ".";
}

}  // namespace zarvel::handoff
