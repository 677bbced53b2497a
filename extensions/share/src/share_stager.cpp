/*
 * Copies the shared files one by one into the spool, each under a name of its own, and gathers the
 * paths that worked. A single failure costs only that file; the share fails as a whole when it is
 * refused, the folder cannot be made or nothing was copied.
 */
#include "zarvel/share/share_stager.hpp"

#include <optional>

#include "tq/platform/system_log.hpp"
#include "zarvel/handoff/intake_error.hpp"
#include "zarvel/handoff/share_handoff.hpp"
#include "zarvel/handoff/spool_file.hpp"
#include "zarvel/handoff/staged_name.hpp"

namespace zarvel::share {

namespace fs = std::filesystem;

namespace {

std::expected<void, std::error_code> copy_from_url(const tq::platform::Url& url, const fs::path& final_path) {
  if (!url.is_file_url()) return std::unexpected(make_error_code(handoff::IntakeErrc::not_a_file_url));
  return handoff::spool_file(url.path(), final_path);
}

std::optional<std::string> stage_file(const tq::platform::Url& url, const fs::path& spool_folder) {
  auto name = url.last_path_component();
  // The tag is asked for anew on each call, so files of the same name in one share do not reuse a
  // tag.
  auto final_path = spool_folder / handoff::staged_name(name, handoff::unique_tag());
  auto staged = copy_from_url(url, final_path);
  if (staged) return final_path.native();
  std::error_code ignored;  // nothing more to do about a remnant that will not go
  // Also runs when nothing was written, as for a URL that is no file URL; removing a missing file
  // is not an error, and this overload reports failures instead of throwing.
  fs::remove(handoff::part_path(final_path), ignored);
  tq::platform::system_log("share: could not stage " + name + " \u2014 " + staged.error().message());
  return std::nullopt;
}

}  // namespace

std::expected<std::vector<std::string>, StageFailure> stage_files(const std::vector<tq::platform::Url>& urls,
                                                                  const fs::path& spool_folder) {
  auto count = static_cast<std::int64_t>(urls.size());
  if (!handoff::accepts(count)) return std::unexpected(Refused{handoff::refusal_message(count).value_or("")});
  if (auto created = handoff::create_spool_folder(spool_folder); !created) {
    return std::unexpected(SpoolFolderFailed{created.error()});
  }
  std::vector<std::string> staged;
  for (const auto& url : urls) {
    // Paths keep the order of the URLs but not their positions: if the second of three fails, the
    // third file's path is at index 1.
    if (auto path = stage_file(url, spool_folder)) staged.push_back(std::move(*path));
  }
  if (staged.empty()) return std::unexpected(CouldNotStage{"None of those files could be read."});
  return staged;
}

}  // namespace zarvel::share
