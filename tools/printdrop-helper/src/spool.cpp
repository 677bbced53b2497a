/*
 * Names a spooled copy and has it written into the spool folder. spool_pdf supplies the folder,
 * the time and the random number; spool_printed_pdf takes them as parameters, so its result can be
 * repeated with fixed values. Failures are reported here, and the caller only sees an empty
 * result.
 */
#include "zarvel/printdrop/spool.hpp"

#include <stdlib.h>

#include <chrono>
#include <cstdio>

#include "tq/platform/user_folders.hpp"
#include "zarvel/handoff/intake_error.hpp"
#include "zarvel/handoff/product.hpp"
#include "zarvel/handoff/share_handoff.hpp"
#include "zarvel/handoff/spool_file.hpp"
#include "zarvel/printdrop/diagnostics.hpp"
#include "zarvel/printdrop/title.hpp"

namespace zarvel::printdrop {

namespace fs = std::filesystem;

namespace {

std::int64_t microseconds_since_1970() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count();
}

void report_copy_failure(const std::error_code& error) { report("spool copy failed: " + error.message()); }

}  // namespace

// The app's socket is looked up under this folder too, so a change here moves both the spool and
// the socket.
std::optional<fs::path> helper_base_folder() {
  auto application_support = tq::platform::application_support_folder();
  if (!application_support) return std::nullopt;
  return *application_support / handoff::app_bundle_identifier;
}

std::string spooled_name(std::int64_t time_microseconds, std::uint32_t random, const std::string& title) {
  char prefix[48];
  // Time 1700000000000000 and random 0xab give "1700000000000000-00ab-". The widths are minimums:
  // a 64-bit time takes up to 20 characters and a 32-bit number up to 8 hex digits, which still
  // fits in 48 bytes.
  std::snprintf(prefix, sizeof prefix, "%013lld-%04x-", static_cast<long long>(time_microseconds), random);
  return prefix + sanitize_title(title) + ".pdf";
}

std::optional<std::string> spool_printed_pdf(const std::string& pdf_path, const std::string& title,
                                             const fs::path& spool_folder, std::int64_t time_microseconds,
                                             std::uint32_t random) {
  (void)handoff::create_spool_folder(spool_folder);  // a missing folder makes the copy fail instead
  auto final_path = spool_folder / spooled_name(time_microseconds, random, title);
  if (auto spooled = handoff::spool_file(pdf_path, final_path); !spooled) {
    report_copy_failure(spooled.error());
    return std::nullopt;
  }
  return final_path.native();
}

std::optional<std::string> spool_pdf(const std::string& pdf_path, const std::string& title) {
  auto base = helper_base_folder();
  if (!base) {
    // Without a home folder there is nowhere to copy to, so this is reported in the same form as a
    // failed copy.
    report_copy_failure(make_error_code(handoff::IntakeErrc::no_user_folder));
    return std::nullopt;
  }
  // The upper bound is exclusive, so the number is at most 0xfffe and fills exactly four hex
  // digits.
  return spool_printed_pdf(pdf_path, title, *base / handoff::spool_dir_name, microseconds_since_1970(),
                           arc4random_uniform(0xffff));
}

}  // namespace zarvel::printdrop
