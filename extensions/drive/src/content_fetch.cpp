/*
 * Holds the parts of a download that need no template: the gate read from the shared defaults, two
 * log lines and the removal of a fetched copy nobody received.
 */
#include "zarvel/drive/content_fetch.hpp"

#include "tq/platform/system_log.hpp"

namespace zarvel::drive {

// Closed by the exact text "off" or by an expired lease; when neither key is stored the gate is
// open.
bool download_gate_closed(const tq::platform::DefaultsSuite& defaults) {
  if (defaults.string_for_key("drive.diskEncryption") == "off") return true;
  return defaults.bool_for_key("drive.offlineLeaseExpired");
}

namespace content_fetch_detail {

void log_download_refused() {
  tq::platform::system_log("DriveExtension: download refused \u2014 FileVault off or offline too long");
}

void log_changed_during_download(const std::string& identifier) {
  tq::platform::system_log("DriveExtension: item " + identifier +
                           " changed during its download \u2014 answering with the version fetched");
}

void remove_unanswered_download(const std::string& path) {
  std::error_code ignored;  // a copy left behind is the fetch cache's to clean
  std::filesystem::remove(path, ignored);
}

}  // namespace content_fetch_detail

}  // namespace zarvel::drive
